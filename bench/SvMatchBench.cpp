// SvMatchBench.cpp: the packed comparisons of breakpoint matching on 150-base
// sequences, each beside a plain byte-string version of the same comparison,
// and the packing of evidence lines into the arena. bench/run_sv_match.sh
// prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/sv/detect/PackedMatch.h"
#include "algo/sv/detect/PointMtStruct.h"

namespace {

using namespace sv;

// At 32 bases to a word, 150 bases take 5 words with 10 slots left over; BM_RevCompPacked's fixed
// buffer depends on this.
constexpr int kLen = 150;

// The generator is taken by reference and advances, so successive calls differ, while the fixed
// seeds of the callers give the same texts on every run.
std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Packs text at two bits a base, A=0 C=1 G=2 T=3, starting at slot lead, with one spare zero word
// at the end. The text may hold only these four letters, because find's npos would set bits in
// higher slots too.
std::unique_ptr<BASE_BIN_TYPE[]> pack(const std::string& text, std::size_t lead = 0) {
  auto words = std::make_unique<BASE_BIN_TYPE[]>(packedWords(lead + text.size()) + 1);
  // Slot lead + i picks the word and the bit pair: lead 5 and i 30 give slot 35, which is word 1,
  // bits 6 and 7. OR is enough because make_unique zeroes the words.
  for (std::size_t i = 0; i < text.size(); ++i)
    words[(lead + i) / 32] |= BASE_BIN_TYPE(std::string("ACGT").find(text[i])) << (2 * ((lead + i) % 32));
  return words;
}

// 64 pairs of equal 150-base sequences at differing slot offsets.
struct Pairs {
  std::vector<std::string> p, q;
  std::vector<std::unique_ptr<BASE_BIN_TYPE[]>> pw, qw;
  // Slot of the first base in pw, 0 to 31; the sequences in qw start at slot 0.
  std::vector<int> lead;
  Pairs() {
    std::mt19937 rng(3);
    for (int k = 0; k < 64; ++k) {
      p.push_back(randomText(rng, kLen));
      q.push_back(p.back());
      lead.push_back(int(rng() % 32));
      pw.push_back(pack(p.back(), std::size_t(lead.back())));
      qw.push_back(pack(q.back()));
    }
  }
};
// Built on the first call, which each benchmark makes before its timed loop, and then shared by
// them.
const Pairs& pairs() {
  static const Pairs p;
  return p;
}

// Counts equal letters forwards from p[i] and q[j], up to n. A zero or negative n gives 0 without
// reading; otherwise the caller must keep n within both strings.
int bytePrefix(const std::string& p, long i, const std::string& q, long j, long n) {
  long t = 0;
  while (t < n && p[std::size_t(i + t)] == q[std::size_t(j + t)]) ++t;
  return int(t);
}
// The same count walking backwards, with p[i] and q[j] themselves compared first.
int byteSuffix(const std::string& p, long i, const std::string& q, long j, long n) {
  long t = 0;
  while (t < n && p[std::size_t(i - t)] == q[std::size_t(j - t)]) ++t;
  return int(t);
}

void BM_CommonPrefixPacked(benchmark::State& state) {
  const Pairs& d = pairs();
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(commonPrefix(d.pw[k].get(), d.lead[k], 0, d.qw[k].get(), 0, kLen));
    // The mask wraps the index over the 64 pairs.
    k = (k + 1) & 63;
  }
}
void BM_CommonPrefixBytes(benchmark::State& state) {
  const Pairs& d = pairs();
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytePrefix(d.p[k], 0, d.q[k], 0, kLen));
    k = (k + 1) & 63;
  }
}

// checkPartialMatch2's steps on letter texts, S2[j] facing S1[j + shift]:
// the byte-string version of the same comparison.
bool byteCheckPartialMatch2(const std::string& s1, const std::string& s2, int s, int& start1,
                            int& start2, int& overlap, int minOverlap, int d1, int e2, int f,
                            int& right, int& left) {
  // The result is true for a rejected shift and false for an accepted one. With two 150-base texts
  // and s = -10, start1 is 0, start2 is 10 and the overlap is 140.
  const int l1 = int(s1.size()), l2 = int(s2.size());
  start1 = std::max(s, 0);
  start2 = std::max(-s, 0);
  overlap = std::min(l1 - start1, l2 - start2);
  if (overlap < minOverlap || start1 >= l1 || start2 >= l2) return true;
  right = 0;
  left = 0;
  long p1, p2, c;
  // The forward run starts at S2's breakpoint e2, which faces S1[s + e2]. When that lies at or
  // before S1's first base, the run starts at S1[0] instead, facing S2[-s].
  if (s + e2 > 0) {
    p1 = long(s) + e2;
    p2 = e2;
    c = std::min(long(l1) - p1, long(l2) - e2);
  } else {
    p1 = 0;
    p2 = -s;
    c = std::min(long(l2) + s, long(l1));
  }
  const int t = bytePrefix(s1, p1, s2, p2, c);
  right = t;
  // A forward run that broke early is rejected if it is shorter than f or if the breakpoint has
  // fewer than f overlap bases on either side. A run that reached the end goes on, since a full
  // match needs no such flanks.
  if (c > 0 && t < c && (t < f || e2 < f + start2 || e2 + f > overlap + start2)) return true;
  // Counts backwards from the base before the breakpoint, or from S1's last base when the
  // breakpoint lies beyond S1's end. When p1 was set to 0, e2 - start2 is not positive, so index
  // -1 is never read.
  const int v = p1 - 1 >= l1 ? byteSuffix(s1, l1 - 1, s2, p2 - 1 + (l1 - p1), p2 + l1 - p1 - start2)
                             : byteSuffix(s1, p1 - 1, s2, p2 - 1, long(e2) - start2);
  left = v + 1;
  // The whole overlap matches, so both lengths are measured from S1's breakpoint d1 to the
  // overlap's ends. For equal 150-base texts with s = 0 and both breakpoints at 70, t is 80 and v
  // is 70, giving right 80 and left 70.
  if (v + t == overlap) {
    right = std::max(overlap + start1, d1) - d1;
    left = start1 <= d1 ? d1 - start1 : 0;
    return false;
  }
  // A partial match needs at least f bases on each side of the breakpoint, both in the overlap and
  // in the matching runs, and v + 1 + t must reach minOverlap.
  if (e2 < f + start2 || e2 + f > overlap + start2 || f > t || f >= v + 1 ||
      minOverlap > v + 1 + t)
    return true;
  right = t;
  left = v + 1;
  return false;
}

// A full match around a breakpoint at 70: forwards then backwards.
void BM_CheckPartialMatch2Packed(benchmark::State& state) {
  const Pairs& d = pairs();
  std::size_t k = 0;
  for (auto _ : state) {
    int s1, s2, ov, r, l;
    benchmark::DoNotOptimize(checkPartialMatch2(d.pw[k].get(), kLen, d.lead[k], d.qw[k].get(),
                                                kLen, 0, s1, s2, ov, 40, 70, 70, 10, r, l));
    k = (k + 1) & 63;
  }
}
void BM_CheckPartialMatch2Bytes(benchmark::State& state) {
  const Pairs& d = pairs();
  std::size_t k = 0;
  for (auto _ : state) {
    int s1, s2, ov, r, l;
    benchmark::DoNotOptimize(
        byteCheckPartialMatch2(d.p[k], d.q[k], 0, s1, s2, ov, 40, 70, 70, 10, r, l));
    k = (k + 1) & 63;
  }
}

// The third stage's pair test over a junction that passes the seed
// prefilter but breaks 4 bases after the breakpoint, so that every shift is
// tried, as for most candidate pairs; beside the same search on letter texts.
struct Junction {
  // Declared before the records packed into it, so it is destroyed after them.
  PackedSeqArena arena;
  PointMtStruct a, b;
  std::unique_ptr<BASE_BIN_TYPE[]> rev;
  // Empty slots at the front of rev: reversing whole words moves the unused tail there. For a's
  // 150 bases in 5 words this is 160 - 150 = 10.
  int filler = 0;
  KmerSet kmers;
  std::unordered_set<std::string> textKmers;
  std::string textA, textB;  // a's reverse-complemented packing, b's packing
  PartialMatchOptions options;
  Junction() {
    std::mt19937 rng(5);
    const std::string left = randomText(rng, 200), right = randomText(rng, 200);
    a.side = 'R';
    a.pos = 5000;
    packEvidence(a, right.substr(0, 70), left.substr(120), arena);  // anchor 80, clip 70
    b.side = 'L';
    b.pos = 90000;
    std::string broken = right.substr(0, 90);
    // Changing the fourth base after b's breakpoint stops the forward run at 3 bases when the
    // breakpoints are lined up.
    broken[3] = broken[3] == 'A' ? 'C' : 'A';
    packEvidence(b, left.substr(140), broken, arena);  // clip 60, anchor 90
    const std::size_t w = packedWords(a.length());
    rev = std::make_unique<BASE_BIN_TYPE[]>(w);
    revCompWords(a.bases, w, rev.get());
    filler = int(32 * w - a.length());
    // Enters all 131 windows of 20 bases; the mask keeps their 40 bits, the same form as the seeds
    // looked up later.
    for (int x = 0; x + 20 <= int(a.length()); ++x)
      kmers.insert(packedWindow(rev.get(), filler + x, 20) & ((BASE_BIN_TYPE(1) << 40) - 1));
    // Bases 20 to 39 of b are left[160..179], which also stand at 40 to 59 in a's reversed text,
    // so this seed is sure to be found.
    b.midSeed = packedWindow(b.bases, 20, 20) & ((BASE_BIN_TYPE(1) << 40) - 1);
    textA = unpackBases(rev.get(), std::size_t(filler / 32), unsigned(filler % 32), a.length());
    textB = unpackBases(b.bases, 0, 0, b.length());
    for (std::size_t x = 0; x + 20 <= textA.size(); ++x) textKmers.insert(textA.substr(x, 20));
    options.minDistance = 150;
    options.maxDistance = 1000000;
    options.seedMask = (BASE_BIN_TYPE(1) << 40) - 1;
  }
};
// Not const, because the pair search takes both records by mutable reference and the result keeps
// pointers to them.
Junction& junction() {
  static Junction j;
  return j;
}

// Reads the lowest bits as the first base, the order pack uses: seed 13 with k = 2 gives "CT".
std::string seedText(std::uint64_t seed, int k) {
  std::string s(std::size_t(k), 'A');
  for (int x = 0; x < k; ++x) s[std::size_t(x)] = "ACGT"[(seed >> (2 * x)) & 3];
  return s;
}

// partialMatchPair's steps on letter texts: the same prefilter on letter
// k-mers, the same shifts in the same order through byteCheckPartialMatch2,
// and the same record.
void bytePartialMatchPair(PointMtStruct& a, PointMtStruct& b, const std::string& textA,
                          const std::string& textB, const std::unordered_set<std::string>& kmers,
                          const std::string seeds[3], const PartialMatchOptions& o,
                          std::unique_ptr<BNDIndex>& out) {
  // An empty result means no match, so an earlier record must not survive an early return.
  out.reset();
  // Both records are available and lie on different contigs, as in the
  // packed call, so no distance test applies.
  const long lenB = long(textB.size());
  if (lenB < o.minLength) return;
  // The shift that lines up the two breakpoints; for Junction it is 80 - 60 = 20.
  const long shift0 = long(a.anchorLen) - b.clipLen;
  const long seedLen = o.seedLength;
  bool possible = kmers.count(seeds[0]) || kmers.count(seeds[1]) || kmers.count(seeds[2]);
  // With a negative shift0, B[-shift0] faces A's first base, so the window starting there is tried
  // when B is long enough to hold it.
  if (!possible && shift0 < 0 && lenB >= seedLen - shift0)
    possible = kmers.count(textB.substr(std::size_t(-shift0), std::size_t(seedLen))) != 0;
  // Last resort: the window ending just before h. For Junction h is 70 + 60 + 1 = 131, so it
  // covers bases 111 to 130 of B.
  const long h = long(a.clipLen) + b.clipLen + 1;
  if (!possible && seedLen <= h && h < lenB)
    possible = kmers.count(textB.substr(std::size_t(h - seedLen), std::size_t(seedLen))) != 0;
  if (!possible) return;
  // The overlap must be at least as long as the longer clip, 70 bases for Junction.
  const int minOverlap = std::max({o.minLength, int(b.clipLen), int(a.clipLen)});
  // The callback returns true once it has stored a record and false for a shift that yields none.
  forEachShift(o.shiftRange, [&](int i) {
    int start1 = 0, start2 = 0, overlap = 0, right = 0, left = 0;
    if (byteCheckPartialMatch2(textA, textB, int(shift0) + i, start1, start2, overlap, minOverlap,
                               a.anchorLen, b.clipLen, o.minFlank, right, left))
      return false;
    long p1 = long(a.pos) - (a.side == 'R' ? 1 : 0);
    const long p2 = long(b.pos) - (b.side == 'R' ? 1 : 0);
    // A negative shift moves only the first position: down for side R, up for side L. With i = -3,
    // Junction's 4999 becomes 4996. A position that drops to 0 or below discards the shift before
    // the unsigned conversion.
    if (i < 0) {
      if (a.side == 'R') {
        p1 += i;
        if (p1 <= 0) return false;
      } else {
        p1 -= i;
      }
    }
    auto pair = std::make_unique<BNDIndex>();
    // c is how many bases of A the overlap holds past A's breakpoint. A positive shift leaves i
    // bases between the two breakpoints, and these are copied from A, capped at c.
    const long c = long(start1) + overlap - a.anchorLen;
    if (i > 0 && c > 0) {
      const std::string bases = textA.substr(a.anchorLen, std::size_t(std::min<long>(i, c)));
      // Each side gets the bases in its own orientation, so the two strings can be reverse
      // complements of each other.
      pair->seq1 = a.side == 'L' ? revCompText(bases) : bases;
      pair->seq2 = b.side == 'R' ? revCompText(bases) : bases;
    }
    pair->side1 = &a;
    pair->side2 = &b;
    pair->contig2 = 1;
    pair->pos1 = std::uint32_t(p1);
    pair->pos2 = std::uint32_t(p2);
    pair->E1 = i;
    pair->E2 = std::uint32_t(right);
    pair->E3 = std::uint32_t(left);
    out = std::move(pair);
    return true;
  });
}

bool sameRecord(const std::unique_ptr<BNDIndex>& x, const std::unique_ptr<BNDIndex>& y) {
  // Two empty results count as equal. Sides and contigs are not compared.
  if (!x || !y) return !x && !y;
  return x->seq1 == y->seq1 && x->seq2 == y->seq2 && x->pos1 == y->pos1 && x->pos2 == y->pos2 &&
         x->E1 == y->E1 && x->E2 == y->E2 && x->E3 == y->E3;
}

void BM_PartialMatchPairPacked(benchmark::State& state) {
  Junction& j = junction();
  GroupList groups;
  std::unique_ptr<BNDIndex> out;
  for (auto _ : state) {
    partialMatchPair(j.a, j.b, j.kmers, j.rev.get(), int(j.a.length()), j.filler, 0, 1, groups,
                     j.options, out);
    benchmark::DoNotOptimize(out.get());
  }
}
void BM_PartialMatchPairBytes(benchmark::State& state) {
  Junction& j = junction();
  // The seeds become letters once, outside the timed loop, so the conversion does not count
  // against the byte version.
  const std::string seeds[3] = {seedText(j.b.midSeed, 20), seedText(j.b.endSeed, 20),
                                seedText(j.b.startSeed, 20)};
  std::unique_ptr<BNDIndex> out, packed;
  // Both versions must give the same answer, or the timing compares nothing.
  partialMatchPair(j.a, j.b, j.kmers, j.rev.get(), int(j.a.length()), j.filler, 0, 1, GroupList{},
                   j.options, packed);
  bytePartialMatchPair(j.a, j.b, j.textA, j.textB, j.textKmers, seeds, j.options, out);
  // Raising the error before the loop keeps the timed loop from running at all.
  if (!sameRecord(out, packed)) state.SkipWithError("packed and byte answers differ");
  for (auto _ : state) {
    bytePartialMatchPair(j.a, j.b, j.textA, j.textB, j.textKmers, seeds, j.options, out);
    benchmark::DoNotOptimize(out.get());
  }
}

void BM_RevCompPacked(benchmark::State& state) {
  const Pairs& d = pairs();
  BASE_BIN_TYPE out[5];
  std::size_t k = 0;
  for (auto _ : state) {
    revCompWords(d.qw[k].get(), 5, out);
    benchmark::DoNotOptimize(out);
    k = (k + 1) & 63;
  }
}
void BM_RevCompBytes(benchmark::State& state) {
  const Pairs& d = pairs();
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(revCompText(d.q[k]));
    k = (k + 1) & 63;
  }
}

// One million evidence lines of 150 bases into a fresh arena.
void BM_PackMillionLines(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (int k = 0; k < 256; ++k) texts.push_back(randomText(rng, kLen));
  for (auto _ : state) {
    // Arena and records are made anew in each iteration, so their allocation and teardown are part
    // of the measured time; the texts are not.
    PackedSeqArena arena;
    std::vector<PointMtStruct> records(1000000);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string& t = texts[i & 255];
      records[i].side = (i & 1) ? 'R' : 'L';
      // Each line is a 50-base clip followed by a 100-base anchor.
      packEvidence(records[i], std::string_view(t).substr(0, 50), std::string_view(t).substr(50), arena);
    }
    benchmark::DoNotOptimize(records.data());
  }
}

BENCHMARK(BM_CommonPrefixPacked);
BENCHMARK(BM_CommonPrefixBytes);
BENCHMARK(BM_CheckPartialMatch2Packed);
BENCHMARK(BM_CheckPartialMatch2Bytes);
BENCHMARK(BM_PartialMatchPairPacked);
BENCHMARK(BM_PartialMatchPairBytes);
BENCHMARK(BM_RevCompPacked);
BENCHMARK(BM_RevCompBytes);
// Three fixed iterations, as each one already packs a million records.
BENCHMARK(BM_PackMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
