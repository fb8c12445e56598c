// SvMatchBench: the packed comparisons of breakpoint matching on 150-base
// sequences, each beside a plain byte-string version of the same comparison,
// and the packing of evidence lines into the arena. bench/run_sv_match.sh
// prints the ratios.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/TNsv/TNsv/PackedMatch.h"
#include "algo/TNsv/TNsv/PointMtStruct.h"

namespace {

using namespace sv;

constexpr int kLen = 150;

std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

std::unique_ptr<BASE_BIN_TYPE[]> pack(const std::string& text, std::size_t lead = 0) {
  auto words = std::make_unique<BASE_BIN_TYPE[]>(packedWords(lead + text.size()) + 1);
  for (std::size_t i = 0; i < text.size(); ++i)
    words[(lead + i) / 32] |= BASE_BIN_TYPE(std::string("ACGT").find(text[i])) << (2 * ((lead + i) % 32));
  return words;
}

// 64 pairs of equal 150-base sequences at differing slot offsets.
struct Pairs {
  std::vector<std::string> p, q;
  std::vector<std::unique_ptr<BASE_BIN_TYPE[]>> pw, qw;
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
const Pairs& pairs() {
  static const Pairs p;
  return p;
}

int bytePrefix(const std::string& p, long i, const std::string& q, long j, long n) {
  long t = 0;
  while (t < n && p[std::size_t(i + t)] == q[std::size_t(j + t)]) ++t;
  return int(t);
}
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
    const int t = bytePrefix(d.p[k], 70, d.q[k], 70, kLen - 70);
    const int v = byteSuffix(d.p[k], 69, d.q[k], 69, 70);
    benchmark::DoNotOptimize(t + v);
    k = (k + 1) & 63;
  }
}

// The third stage's pair test over a junction that passes the seed
// prefilter but breaks 4 bases after the breakpoint, so that every shift is
// tried, as for most candidate pairs; beside the same search on letter texts.
struct Junction {
  PackedSeqArena arena;
  PointMtStruct a, b;
  std::unique_ptr<BASE_BIN_TYPE[]> rev;
  int filler = 0;
  KmerSet kmers;
  std::string textA, textB;
  Junction() {
    std::mt19937 rng(5);
    const std::string left = randomText(rng, 200), right = randomText(rng, 200);
    a.side = 'R';
    a.pos = 5000;
    packEvidence(a, right.substr(0, 70), left.substr(120), arena);  // anchor 80, clip 70
    b.side = 'L';
    b.pos = 90000;
    std::string broken = right.substr(0, 90);
    broken[3] = broken[3] == 'A' ? 'C' : 'A';
    packEvidence(b, left.substr(140), broken, arena);  // clip 60, anchor 90
    const std::size_t w = packedWords(a.length());
    rev = std::make_unique<BASE_BIN_TYPE[]>(w);
    revCompWords(a.bases, w, rev.get());
    filler = int(32 * w - a.length());
    for (int x = 0; x + 20 <= int(a.length()); ++x)
      kmers.insert(packedWindow(rev.get(), filler + x, 20) & ((BASE_BIN_TYPE(1) << 40) - 1));
    b.midSeed = packedWindow(b.bases, 20, 20) & ((BASE_BIN_TYPE(1) << 40) - 1);
    textA = evidenceSequence(a);
    textB = evidenceSequence(b);
  }
};
const Junction& junction() {
  static const Junction j;
  return j;
}

void BM_PartialMatchPairPacked(benchmark::State& state) {
  Junction& j = const_cast<Junction&>(junction());
  GroupList groups;
  PartialMatchOptions o;
  o.minDistance = 150;
  o.maxDistance = 1000000;
  o.seedMask = (BASE_BIN_TYPE(1) << 40) - 1;
  std::unique_ptr<BNDIndex> out;
  for (auto _ : state) {
    partialMatchPair(j.a, j.b, j.kmers, j.rev.get(), int(j.a.length()), j.filler, 0, 1, groups, o, out);
    benchmark::DoNotOptimize(out.get());
  }
}
void BM_PartialMatchPairBytes(benchmark::State& state) {
  const Junction& j = junction();
  // The same seed prefilter on letter k-mers of a's sequence.
  std::unordered_set<std::string> kmers;
  for (std::size_t x = 0; x + 20 <= j.textA.size(); ++x) kmers.insert(j.textA.substr(x, 20));
  const std::string seed = j.textB.substr(20, 20);
  std::unique_ptr<BNDIndex> out;
  for (auto _ : state) {
    if (!kmers.count(seed)) continue;
    // Same shifts in the same order, each compared forwards and backwards
    // from the breakpoint over the overlap, and the same result record.
    int found = 0;
    sv::forEachShift(60, [&](int i) {
      const long shift = 80 - 60 + i;
      const long start1 = std::max(shift, 0L), start2 = std::max(-shift, 0L);
      const long overlap = std::min(long(j.textA.size()) - start1, long(j.textB.size()) - start2);
      if (overlap < 70) return false;
      const long p1 = shift + 60;
      const int t = bytePrefix(j.textA, p1, j.textB, 60, std::min(long(j.textA.size()) - p1, 90L));
      const int v = byteSuffix(j.textA, p1 - 1, j.textB, 59, 60 - start2);
      if (t + v != overlap) return false;
      found = i;
      out = std::make_unique<BNDIndex>();
      out->E1 = i;
      return true;
    });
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
    PackedSeqArena arena;
    std::vector<PointMtStruct> records(1000000);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string& t = texts[i & 255];
      records[i].side = (i & 1) ? 'R' : 'L';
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
BENCHMARK(BM_PackMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
