// PackedMatch.cpp: word-wise comparisons of packed breakpoint sequences.
#include "algo/sv/detect/PackedMatch.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "algo/sv/detect/PointMtStruct.h"

namespace sv {

namespace {

// `count` (1 to 32) bases from base index `start`, in the low bits. The next
// word is read only when the bases reach into it, so a comparison that runs to
// a sequence's last base reads nothing past its words.
inline std::uint64_t basesAt(const BASE_BIN_TYPE* w, long start, long count) {
  const long word = start >> 5;
  const int slot = int(start & 31);
  std::uint64_t v = w[word] >> (2 * slot);
  if (slot + count > 32) v |= w[word + 1] << (64 - 2 * slot);
  if (count < 32) v &= (std::uint64_t(1) << (2 * count)) - 1;
  return v;
}

}  // namespace

std::uint64_t packedWindow(const BASE_BIN_TYPE* words, long start, long count) {
  return basesAt(words, start, count);
}

char complementBase(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    case 'N': return 'N';
    default:
      std::fprintf(stderr, "unrecognized base %c\n", c);
      return 'N';
  }
}

std::string revCompText(std::string_view text) {
  std::string out(text.rbegin(), text.rend());
  for (char& c : out) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      case 'T': c = 'A'; break;
      case 'N': break;
      default: std::fprintf(stderr, "unrecognized base %c\n", c);
    }
  }
  return out;
}

const std::array<std::uint16_t, 65536>& revCompTable8() {
  static const std::array<std::uint16_t, 65536> table = [] {
    std::array<std::uint16_t, 65536> t{};
    for (unsigned x = 0; x < 65536; ++x) {
      unsigned out = 0;
      for (unsigned k = 0; k < 8; ++k) out |= (3u - ((x >> (2 * k)) & 3u)) << (2 * (7 - k));
      t[x] = std::uint16_t(out);
    }
    return t;
  }();
  return table;
}

void revCompWords(const BASE_BIN_TYPE* in, std::size_t words, BASE_BIN_TYPE* out) {
  const auto& t = revCompTable8();
  for (std::size_t k = 0; k < words; ++k) {
    const BASE_BIN_TYPE w = in[k];
    out[words - 1 - k] = BASE_BIN_TYPE(t[(w >> 48) & 0xFFFF]) |
                         BASE_BIN_TYPE(t[(w >> 32) & 0xFFFF]) << 16 |
                         BASE_BIN_TYPE(t[(w >> 16) & 0xFFFF]) << 32 |
                         BASE_BIN_TYPE(t[w & 0xFFFF]) << 48;
  }
}

// Chunks follow Q's words, so each of Q's words is read once: a partial first
// chunk up to Q's word boundary, then whole words, then the rest.
static inline int prefixCount(const BASE_BIN_TYPE* p, long oP, long i, const BASE_BIN_TYPE* q,
                              long j, long n) {
  if (n <= 0) return 0;
  long pp = oP + i, qq = j, done = 0;
  const long head = std::min(n, 32 - (qq & 31));
  std::uint64_t x = basesAt(p, pp, head) ^ basesAt(q, qq, head);
  if (x) return int(std::countr_zero(x) / 2);
  done = head;
  pp += head;
  qq += head;
  const int slot = int(pp & 31);
  while (n - done >= 32) {
    const long w = pp >> 5;
    // P's 32 bases span two words unless they start a word.
    const std::uint64_t pw = slot ? (p[w] >> (2 * slot)) | (p[w + 1] << (64 - 2 * slot)) : p[w];
    x = pw ^ q[qq >> 5];
    if (x) return int(done + std::countr_zero(x) / 2);
    done += 32;
    pp += 32;
    qq += 32;
  }
  if (done < n) {
    x = basesAt(p, pp, n - done) ^ basesAt(q, qq, n - done);
    if (x) return int(done + std::countr_zero(x) / 2);
  }
  return int(n);
}

int commonPrefix(const BASE_BIN_TYPE* p, long oP, long i, const BASE_BIN_TYPE* q, long j, long n) {
  return prefixCount(p, oP, i, q, j, n);
}

int commonSuffix(const BASE_BIN_TYPE* p, long oP, long i, const BASE_BIN_TYPE* q, long j, long n) {
  if (n <= 0) return 0;
  long pp = oP + i, qq = j, done = 0;
  while (done < n) {
    const long chunk = std::min(n - done, (qq & 31) + 1);
    const std::uint64_t x =
        basesAt(p, pp - chunk + 1, chunk) ^ basesAt(q, qq - chunk + 1, chunk);
    if (x) {
      const int highest = (63 - std::countl_zero(x)) / 2;  // the difference nearest the start
      return int(done + (chunk - 1 - highest));
    }
    done += chunk;
    pp -= chunk;
    qq -= chunk;
  }
  return int(n);
}

namespace {

// Slots [lo, hi) of a word (0 <= lo < hi <= 32) as a bit mask.
inline std::uint64_t slotMask(int lo, int hi) {
  const std::uint64_t below = hi == 32 ? ~std::uint64_t(0) : (std::uint64_t(1) << (2 * hi)) - 1;
  return below & (~std::uint64_t(0) << (2 * lo));
}

constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;

// S2 placed against S1 with S2's base j facing S1's base `d` + j, compared
// over S2's bases [lo2, hi2), one S2 word at a time. The S1 bases facing an
// S2 word start at the same slot of each word, so every word takes the same
// shift. Only the S1 words that hold compared bases are read: at the range's
// ends a word outside them is replaced by its neighbour, whose bases then
// face S2 bases outside the range, and callers cap their counts at the range.
struct FacingWords {
  const BASE_BIN_TYPE* s1;
  const BASE_BIN_TYPE* s2;
  long d1Word;      // S1 word holding the base that faces S2's base 0
  int d1Slot;       // and its slot
  long s1Lo, s1Hi;  // S1 words holding compared bases

  FacingWords(const BASE_BIN_TYPE* a, const BASE_BIN_TYPE* b, long d, long lo2, long hi2)
      : s1(a),
        s2(b),
        d1Word(d >> 5),
        d1Slot(int(d & 31)),
        s1Lo((d + lo2) >> 5),
        s1Hi((d + hi2 - 1) >> 5) {}

  // Non-zero 2-bit groups where S2's word k (holding compared bases)
  // differs from the S1 bases facing it.
  [[gnu::always_inline]] std::uint64_t diff(long k) const {
    const long w = d1Word + k;  // never above s1Hi; w + 1 never below s1Lo
    const std::uint64_t low = s1[std::max(w, s1Lo)];
    const std::uint64_t high = s1[std::min(w + 1, s1Hi)];
    // (high << 1) << (63 - 2 slot) is high << (64 - 2 slot), and 0 at slot 0.
    const std::uint64_t p = (low >> (2 * d1Slot)) | ((high << 1) << (63 - 2 * d1Slot));
    return p ^ s2[k];
  }
};

}  // namespace

// Every comparison of the steps below pairs S2's base j with S1's base
// o1 + s + j inside the overlap: the forward count runs from the breakpoint
// (clamped into the overlap) up to the overlap's end, the backward count from
// just before it down to the overlap's start.
bool checkPartialMatch2(const BASE_BIN_TYPE* s1, int l1, int o1, const BASE_BIN_TYPE* s2, int l2,
                        int s, int& start1, int& start2, int& overlap, int minOverlap, int d1,
                        int e2, int f, int& right, int& left) {
  // Locals, so that the stores to the outs do not force reloads.
  const int st1 = std::max(s, 0), st2 = std::max(-s, 0);
  const int ov = std::min(l1 - st1, l2 - st2);
  start1 = st1;
  start2 = st2;
  overlap = ov;
  if (ov < minOverlap || st1 >= l1 || st2 >= l2) return true;
  const long lo2 = st2, hi2 = long(st2) + ov;
  const long e = std::clamp<long>(e2, lo2, hi2);
  const FacingWords fw(s1, s2, long(o1) + s, lo2, hi2);
  const long c = hi2 - e;
  const long kLo = lo2 >> 5, kHi = (hi2 - 1) >> 5;
  long firstWord = -1;  // the word of e, when compared
  std::uint64_t firstDiff = 0;
  int t = 0;
  if (c > 0) {
    long k = e >> 5;
    firstWord = k;
    firstDiff = fw.diff(k);
    std::uint64_t x = firstDiff & (~std::uint64_t(0) << (2 * (e & 31)));
    while (!x && k < kHi) x = fw.diff(++k);
    t = x ? int(std::min(32 * k + std::countr_zero(x) / 2 - e, c)) : int(c);
  }
  if (c > 0 && t < c && (t < f || e2 < f + st2 || e2 + f > ov + st2)) {
    right = t;
    left = 0;
    return true;
  }
  int v = 0;
  if (e > lo2) {
    long k = (e - 1) >> 5;
    std::uint64_t x = k == firstWord ? firstDiff : fw.diff(k);
    x &= slotMask(0, int((e - 1) & 31) + 1);
    while (!x && k > kLo) x = fw.diff(--k);
    v = x ? int(std::min(e - 1 - (32 * k + (63 - std::countl_zero(x)) / 2), e - lo2))
          : int(e - lo2);
  }
  if (v + t == ov) {
    right = std::max(ov + st1, d1) - d1;
    left = st1 <= d1 ? d1 - st1 : 0;
    return false;
  }
  right = t;
  left = v + 1;
  return e2 < f + st2 || e2 + f > ov + st2 || f > t || f >= v + 1 || minOverlap > v + 1 + t;
}

std::pair<std::string, std::string> extractInsert(int n, const BASE_BIN_TYPE* words, int a, int b,
                                                  int m, bool flip1, bool flip2, int filler) {
  std::pair<std::string, std::string> out;
  const long c = long(a) + m - b;
  if (n > 0 && c > 0) {
    const long count = std::min<long>(n, c);
    const long from = long(filler) + b;
    std::string bases = unpackBases(words, std::size_t(from / 32), unsigned(from % 32),
                                    std::size_t(count));
    out.first = flip1 ? revCompText(bases) : bases;
    out.second = flip2 ? revCompText(bases) : bases;
  }
  return out;
}

bool seedExtend(const BASE_BIN_TYPE* target, int nT, const BASE_BIN_TYPE* query, int nQ,
                std::uint64_t key, const KmerPositionIndex& index, int b, int k, int minTotal,
                int anchored, int minFlank, SeedHit& hit, char side, long& position) {
  if (nQ < minTotal) return true;
  auto found = index.find(key);
  if (found == index.end()) return true;
  const long words = long(packedWords(std::size_t(nT)));
  const long g = 32 * words - nT;  // filler in front of the target
  for (const std::int32_t x : found->second) {
    int r = k / 2 + x - anchored;
    const long limit = std::min<long>(nT, long(nQ) + x - b);
    const long y = long(x) + k + commonPrefix(target, g, long(x) + k, query, long(b) + k,
                                              limit - (long(x) + k));
    int right = int(y - x) - k / 2;
    if (right < minFlank) continue;
    const int same = commonSuffix(target, g, long(x) - 1, query, long(b) - 1, std::min(b, int(x)));
    int left = k / 2 + same;
    if (left < minFlank) continue;
    const int total = left + right;
    if (total < minTotal) continue;
    if (r < 0) {
      if (side != 'R') {
        position -= r;
      } else if (position + r > 0) {
        position += r;
      } else {
        // The homology reaches past the position: give up flank on the right.
        r = r + right - minFlank;
        if (!(r >= 0 || r + position > 0)) continue;
        left += right - minFlank;
        right = minFlank;
        position += r;
      }
    }
    hit = SeedHit{x - same, b - same, left + right, left, right, r};
    return false;
  }
  return true;
}

bool seedMatchPair(const KmerPositionIndex& index, PointMtStruct& p, const BASE_BIN_TYPE* pRev,
                   int pLen, PointMtStruct& q, std::uint32_t contigP, std::uint32_t contigQ,
                   bool pIsL, int minSvSize, int maxSvSize, std::unique_ptr<BNDIndex>& out,
                   int minMatch, int flank, int k, int pAnchored) {
  if (contigP == contigQ) {
    const long distance = std::labs(long(p.pos) - long(q.pos));
    if (distance <= minSvSize || distance > maxSvSize) return false;
  }
  long s = long(p.pos) - (p.side == 'R' ? 1 : 0);
  SeedHit hit;
  if (seedExtend(pRev, pLen, q.bases, int(q.length()), q.midSeed, index, q.seedOffset, k,
                 std::max<int>(q.clipLen, minMatch), pAnchored, flank, hit, p.side, s))
    return false;
  const int filler = int(32 * packedWords(std::size_t(pLen))) - pLen;
  auto pair = std::make_unique<BNDIndex>();
  std::tie(pair->seq1, pair->seq2) = extractInsert(hit.offset, pRev, hit.targetStart, pAnchored,
                                                   hit.total, pIsL, q.side == 'R', filler);
  pair->side1 = &p;
  pair->side2 = &q;
  pair->contig1 = contigP;
  pair->contig2 = contigQ;
  pair->pos1 = std::uint32_t(s);
  pair->pos2 = q.pos - (q.side == 'R' ? 1 : 0);
  pair->E1 = hit.offset;
  pair->E2 = std::uint32_t(hit.left);
  pair->E3 = std::uint32_t(hit.right);
  out = std::move(pair);
  return true;
}

namespace {

// Bits 2m (m in [lo, hi], clamped to 0..31) of an even-bit mask; 0 when empty.
inline std::uint64_t evenBits(long lo, long hi) {
  lo = std::max(lo, 0L);
  hi = std::min(hi, 31L);
  if (lo > hi) return 0;
  return slotMask(int(lo), int(hi) + 1) & kEvenBits;
}

// Which shifts of the third stage's pair test can pass checkPartialMatch2,
// worked out for 32 shifts at a time on whole words. A shift passes only when
// the overlap is long enough and, with the overlap reaching past B's
// breakpoint, the first min(c, minFlank) bases after it match (c the bases
// compared forwards): anything else is turned down at the forward count. The
// screen tests the first few of those bases for every shift at once; the
// shifts it keeps still go through the full test, so it only saves work.
class ShiftScreen {
 public:
  // Bases compared per shift: enough that a random pair of records keeps
  // almost no shift, few enough to stay cheap.
  static constexpr long kScreenBases = 6;

  ShiftScreen(const BASE_BIN_TYPE* s1, long l1, long o1, const BASE_BIN_TYPE* s2, long l2,
              long e2, long minOverlap, long minFlank)
      : s1_(s1), base_(o1 + e2) {
    if (minOverlap <= 0) {  // the overlap bounds below need a positive minimum
      all_ = true;
      return;
    }
    if (l1 < minOverlap || l2 < minOverlap) {
      none_ = true;
      return;
    }
    vLo_ = minOverlap - l2;
    vHi_ = l1 - minOverlap;
    // Shifts that compare forwards from B's breakpoint with at least k bases
    // to compare; the others (the breakpoint outside the overlap, or fewer
    // bases after it) go to the full test unscreened.
    k_ = std::min({minFlank, kScreenBases, l2 - e2});
    if (k_ <= 0) return;
    sA_ = std::max(vLo_, 1 - e2);
    sB_ = std::min(vHi_, l1 - e2 - k_);
    key_ = basesAt(s2, e2, k_);
  }

  bool none() const { return none_; }

  // Bit 2m set when shift sBase + m (m < 32) may pass.
  std::uint64_t block(long sBase) const {
    if (all_) return kEvenBits;
    const std::uint64_t valid = evenBits(vLo_ - sBase, vHi_ - sBase);
    const long lo = std::max(sA_ - sBase, 0L), hi = std::min(sB_ - sBase, 31L);
    if (lo > hi) return valid;
    // S1 bases from the window of shift sBase + lo on, all inside S1.
    const long first = base_ + sBase + lo, count = hi - lo + k_;
    const std::uint64_t t0 = basesAt(s1_, first, std::min(count, 32L));
    const std::uint64_t t1 = count > 32 ? basesAt(s1_, first + 32, count - 32) : 0;
    std::uint64_t differs = 0;
    for (long k = 0; k < k_; ++k) {
      const std::uint64_t w = k ? (t0 >> (2 * k)) | (t1 << (64 - 2 * k)) : t0;
      const std::uint64_t y = w ^ (((key_ >> (2 * k)) & 3) * kEvenBits);
      differs |= y | (y >> 1);
    }
    const std::uint64_t screened = evenBits(lo, hi);
    return (valid & ~screened) | ((~differs & kEvenBits) << (2 * lo) & screened);
  }

 private:
  const BASE_BIN_TYPE* s1_;
  long base_;  // S1 base facing B's breakpoint at shift 0
  bool all_ = false, none_ = false;
  long vLo_ = 0, vHi_ = -1;  // shifts with a long enough overlap
  long k_ = 0;
  long sA_ = 0, sB_ = -1;  // shifts screened
  std::uint64_t key_ = 0;  // B's first k bases after its breakpoint
};

}  // namespace

void partialMatchPair(PointMtStruct& a, PointMtStruct& b, const KmerSet& aKmers,
                      const BASE_BIN_TYPE* aRev, int aLen, int aFiller, std::uint32_t contigA,
                      std::uint32_t contigB, const GroupList& groups,
                      const PartialMatchOptions& o, std::unique_ptr<BNDIndex>& out) {
  out.reset();
  if (!isAvailable(a, groups) || !isAvailable(b, groups)) return;
  if (contigA == contigB) {
    const long distance = std::labs(long(a.pos) - long(b.pos));
    if (distance <= o.minDistance || distance > o.maxDistance) return;
  }
  const long lenB = long(b.length());
  if (lenB < o.minLength) return;

  // Seed prefilter: one of b's seeds or of its windows around the clip must
  // occur in a's sequence.
  const long shift0 = long(a.anchorLen) - b.clipLen;
  const long seedLen = o.seedLength;
  bool possible = aKmers.count(b.midSeed) || aKmers.count(b.endSeed) || aKmers.count(b.startSeed);
  if (!possible && shift0 < 0 && lenB >= seedLen - shift0)
    possible = aKmers.count(packedWindow(b.bases, -shift0, seedLen) & o.seedMask) != 0;
  const long h = long(a.clipLen) + b.clipLen + 1;
  if (!possible && seedLen <= h && h < lenB)
    possible = aKmers.count(packedWindow(b.bases, h - seedLen, seedLen) & o.seedMask) != 0;
  if (!possible) return;

  const int minOverlap = std::max({o.minLength, int(b.clipLen), int(a.clipLen)});
  const ShiftScreen screen(aRev, aLen, aFiller, b.bases, lenB, b.clipLen, minOverlap, o.minFlank);
  if (screen.none()) return;
  auto tryShift = [&](int i) {
    int start1 = 0, start2 = 0, overlap = 0, right = 0, left = 0;
    if (checkPartialMatch2(aRev, aLen, aFiller, b.bases, int(lenB), int(shift0) + i, start1,
                           start2, overlap, minOverlap, a.anchorLen, b.clipLen, o.minFlank, right,
                           left))
      return false;
    long p1 = long(a.pos) - (a.side == 'R' ? 1 : 0);
    const long p2 = long(b.pos) - (b.side == 'R' ? 1 : 0);
    if (i < 0) {
      if (a.side == 'R') {
        p1 += i;
        if (p1 <= 0) return false;  // a homology reaching before the contig start
      } else {
        p1 -= i;
      }
    }
    auto pair = std::make_unique<BNDIndex>();
    std::tie(pair->seq1, pair->seq2) = extractInsert(i, aRev, start1, a.anchorLen, overlap,
                                                     a.side == 'L', b.side == 'R', aFiller);
    pair->side1 = &a;
    pair->side2 = &b;
    pair->contig1 = contigA;
    pair->contig2 = contigB;
    pair->pos1 = std::uint32_t(p1);
    pair->pos2 = std::uint32_t(p2);
    pair->E1 = i;
    pair->E2 = std::uint32_t(right);
    pair->E3 = std::uint32_t(left);
    out = std::move(pair);
    return true;
  };
  // The order of forEachShift, 32 shifts per screened block: 0 down to
  // -range, then 1 up to range.
  const long range = o.shiftRange;
  for (long top = 0; top >= -range; top -= 32) {
    const long bottom = top - 31;  // the shift of bit 0
    std::uint64_t m = screen.block(shift0 + bottom) & evenBits(-range - bottom, 31);
    while (m) {
      const int hb = 63 - std::countl_zero(m);
      if (tryShift(int(bottom + hb / 2))) return;
      m ^= std::uint64_t(1) << hb;
    }
  }
  for (long first = 1; first <= range; first += 32) {
    std::uint64_t m = screen.block(shift0 + first) & evenBits(0, range - first);
    while (m) {
      if (tryShift(int(first + std::countr_zero(m) / 2))) return;
      m &= m - 1;
    }
  }
}

}  // namespace sv
