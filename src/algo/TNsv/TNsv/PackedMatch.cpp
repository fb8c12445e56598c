// PackedMatch.cpp: word-wise comparisons of packed breakpoint sequences.
#include "algo/TNsv/TNsv/PackedMatch.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "algo/TNsv/TNsv/PointMtStruct.h"

namespace sv {

namespace {

// `count` (1 to 32) bases from base index `start`, in the low bits. The next
// word is read only when the bases reach into it, so a comparison that runs to
// a sequence's last base reads nothing past its words.
inline std::uint64_t basesAt(const BASE_BIN_TYPE* w, long start, long count) {
  const long word = start >> 5;
  const int slot = int(start & 31);
  std::uint64_t v = w[word] >> (2 * slot);
  // Start 30 with count 4 takes two bases from word 0 and shifts word 1 left by 4 bits to sit
  // above them. At slot 0 the test is false for up to 32 bases, which also avoids an undefined
  // shift by 64.
  if (slot + count > 32) v |= w[word + 1] << (64 - 2 * slot);
  // A full 32 bases need no mask, and building one would shift by 64.
  if (count < 32) v &= (std::uint64_t(1) << (2 * count)) - 1;
  return v;
}

}  // namespace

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
      // Complementary codes add up to 3, and base k moves to place 7 - k.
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
    // The 16-bit quarters swap places as well as being reversed inside, so the top quarter of the
    // last input word becomes the lowest of the first output word.
    out[words - 1 - k] = BASE_BIN_TYPE(t[(w >> 48) & 0xFFFF]) |
                         BASE_BIN_TYPE(t[(w >> 32) & 0xFFFF]) << 16 |
                         BASE_BIN_TYPE(t[(w >> 16) & 0xFFFF]) << 32 |
                         BASE_BIN_TYPE(t[w & 0xFFFF]) << 48;
  }
}

// Chunks follow Q's words, so each of Q's words is read once.
int commonPrefix(const BASE_BIN_TYPE* p, long oP, long i, const BASE_BIN_TYPE* q, long j, long n) {
  if (n <= 0) return 0;
  long pp = oP + i, qq = j, done = 0;
  while (done < n) {
    const long chunk = std::min(n - done, 32 - (qq & 31));
    const std::uint64_t x = basesAt(p, pp, chunk) ^ basesAt(q, qq, chunk);
    // Each base takes two bits, so a lowest differing bit of 6 or 7 means that three bases of this
    // chunk are equal.
    if (x) return int(done + std::countr_zero(x) / 2);
    done += chunk;
    pp += chunk;
    qq += chunk;
  }
  return int(n);
}

int commonSuffix(const BASE_BIN_TYPE* p, long oP, long i, const BASE_BIN_TYPE* q, long j, long n) {
  if (n <= 0) return 0;
  long pp = oP + i, qq = j, done = 0;
  while (done < n) {
    // Going down, a chunk ends at the first base of Q's current word: from index 33 it covers
    // bases 33 and 32.
    const long chunk = std::min(n - done, (qq & 31) + 1);
    const std::uint64_t x =
        basesAt(p, pp - chunk + 1, chunk) ^ basesAt(q, qq - chunk + 1, chunk);
    if (x) {
      const int highest = (63 - std::countl_zero(x)) / 2;  // the difference nearest the start
      // In a chunk of 8 whose highest difference is at base 5, bases 7 and 6 matched, which adds
      // 2.
      return int(done + (chunk - 1 - highest));
    }
    done += chunk;
    pp -= chunk;
    qq -= chunk;
  }
  return int(n);
}

bool checkPartialMatch2(const BASE_BIN_TYPE* s1, int l1, int o1, const BASE_BIN_TYPE* s2, int l2,
                        int s, int& start1, int& start2, int& overlap, int minOverlap, int d1,
                        int e2, int f, int& right, int& left) {
  // A shift of -3 with lengths 100 and 80 gives starts 0 and 3 and an overlap of 77.
  start1 = std::max(s, 0);
  start2 = std::max(-s, 0);
  overlap = std::min(l1 - start1, l2 - start2);
  // This exit leaves `right` and `left` unwritten, so callers may read them only after a false
  // result.
  if (overlap < minOverlap || start1 >= l1 || start2 >= l2) return true;
  right = 0;
  left = 0;
  long p1, p2, c;
  // p1 and p2 are the facing indexes where the forward count begins: at the breakpoint, or at S1's
  // first base when the breakpoint falls on or before it. `c` is what both sequences still hold
  // from there.
  if (s + e2 > 0) {
    p1 = long(s) + e2;
    p2 = e2;
    c = std::min(long(l1) - p1, long(l2) - e2);
  } else {
    p1 = 0;
    p2 = -s;
    c = std::min(long(l2) + s, long(l1));
  }
  const int t = commonPrefix(s1, o1, p1, s2, p2, c);
  right = t;
  // A mismatch inside the overlap is tolerated only after `f` equal bases, and only if the
  // breakpoint lies at least `f` bases from both ends of the overlap.
  if (c > 0 && t < c) {
    if (t < f || e2 < f + start2 || e2 + f > overlap + start2) return true;
  }
  int v;
  // When the breakpoint lies past S1's end, the backward count starts at S1's last base instead of
  // the base before the breakpoint. With p1 at 0 the count is zero or less, so index -1 is never
  // read.
  if (p1 - 1 >= l1)
    v = commonSuffix(s1, o1, l1 - 1, s2, p2 - 1 + (l1 - p1), p2 + l1 - p1 - start2);
  else
    v = commonSuffix(s1, o1, p1 - 1, s2, p2 - 1, long(e2) - start2);
  left = v + 1;
  // The whole overlap is equal, so the flanks are measured from S1's own breakpoint `d1`: start 5,
  // overlap 77 and d1 40 give right 42 and left 35. A breakpoint outside the overlap gives 0 on
  // that side.
  if (v + t == overlap) {
    right = std::max(overlap + start1, d1) - d1;
    left = start1 <= d1 ? d1 - start1 : 0;
    return false;
  }
  // A partial match needs `f` equal bases on each side. The total is tested as v + 1 + t, so v =
  // 20 and t = 19 just reach a minimum of 40.
  if (e2 < f + start2 || e2 + f > overlap + start2 || f > t || f >= v + 1 ||
      minOverlap > v + 1 + t)
    return true;
  right = t;
  left = v + 1;
  return false;
}

std::pair<std::string, std::string> extractInsert(int n, const BASE_BIN_TYPE* words, int a, int b,
                                                  int m, bool flip1, bool flip2, int filler) {
  std::pair<std::string, std::string> out;
  // Bases left between `b` and a + m: with n = 10, a = 50, m = 5 and b = 48, only 7 are taken.
  const long c = long(a) + m - b;
  if (n > 0 && c > 0) {
    const long count = std::min<long>(n, c);
    // The filler bases ahead of the sequence are skipped: filler 20 and b 48 start at base 68,
    // which is word 2, slot 4.
    const long from = long(filler) + b;
    std::string bases = unpackBases(words, std::size_t(from / 32), unsigned(from % 32),
                                    std::size_t(count));
    out.first = flip1 ? revCompText(bases) : bases;
    out.second = flip2 ? revCompText(bases) : bases;
  }
  return out;
}

}  // namespace sv
