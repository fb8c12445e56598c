// PackedMatchTest.cpp: packed-sequence matching against plain text: the reverse-complement table
// and words, equal-base counts at every slot offset, the partial-match test
// and the extraction of inserted bases.
#include "algo/sv/detect/PackedMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/detect/PointMtStruct.h"

namespace sv {
namespace {

// Packs a text in its own exactly sized words, so that AddressSanitizer sees
// any read past the last word.
std::unique_ptr<BASE_BIN_TYPE[]> pack(const std::string& text, std::size_t lead = 0) {
  const std::size_t n = lead + text.size();
  auto words = std::make_unique<BASE_BIN_TYPE[]>(packedWords(n));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const BASE_BIN_TYPE code = std::string("ACGT").find(text[i]);
    words[(lead + i) / 32] |= code << (2 * ((lead + i) % 32));
  }
  return words;
}

std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

TEST(PackedMatchTest, TextReverseComplement) {
  EXPECT_EQ(revCompText("ACGTN"), "NACGT");
  testing::internal::CaptureStderr();
  EXPECT_EQ(revCompText("ACX"), "XGT");
  EXPECT_EQ(complementBase('X'), 'N');
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unrecognized base X\nunrecognized base X\n");
  EXPECT_EQ(complementBase('G'), 'C');
}

TEST(PackedMatchTest, TableAndWordReverseComplementEqualText) {
  const auto& table = revCompTable8();
  EXPECT_EQ(table[0], 0xFFFF);
  EXPECT_EQ(table[1], 0xBFFF);
  std::mt19937 rng(3);
  for (int n = 1; n <= 200; ++n) {
    SCOPED_TRACE(n);
    const std::string text = randomText(rng, std::size_t(n));
    const std::size_t w = packedWords(std::size_t(n));
    auto in = pack(text);
    auto out = std::make_unique<BASE_BIN_TYPE[]>(w);
    revCompWords(in.get(), w, out.get());
    const std::size_t filler = 32 * w - std::size_t(n);
    EXPECT_EQ(unpackBases(out.get(), filler / 32, unsigned(filler % 32), std::size_t(n)),
              revCompText(text));
  }
}

int plainPrefix(const std::string& p, long from, const std::string& q, long j, long n) {
  int t = 0;
  while (t < n && p[std::size_t(from + t)] == q[std::size_t(j + t)]) ++t;
  return t;
}
int plainSuffix(const std::string& p, long from, const std::string& q, long j, long n) {
  int t = 0;
  while (t < n && p[std::size_t(from - t)] == q[std::size_t(j - t)]) ++t;
  return t;
}

// Random pairs at every slot offset, sharing a stretch with planted mismatches.
TEST(PackedMatchTest, EqualBaseCountsMatchCharacterCounts) {
  std::mt19937 rng(17);
  for (int round = 0; round < 100000; ++round) {
    const long lp = 1 + long(rng() % 400), lq = 1 + long(rng() % 400);
    const long lead = long(rng() % 32);  // P's base offset, as a filler
    std::string p = randomText(rng, std::size_t(lp));
    std::string q = randomText(rng, std::size_t(lq));
    const long i = long(rng() % std::size_t(lp)), j = long(rng() % std::size_t(lq));
    // Copy a stretch of P onto Q so that matches run long, then plant mismatches.
    const long same = std::min(lp - i, lq - j);
    for (long t = 0; t < same; ++t) q[std::size_t(j + t)] = p[std::size_t(i + t)];
    for (int m = int(rng() % 3); m > 0; --m) {
      const std::size_t at = rng() % std::size_t(lq);
      q[at] = "ACGT"[(std::string("ACGT").find(q[at]) + 1 + rng() % 3) % 4];
    }
    auto pw = pack(p, std::size_t(lead));
    auto qw = pack(q);
    const long forward = long(rng() % std::size_t(same + 1));
    ASSERT_EQ(commonPrefix(pw.get(), lead, i, qw.get(), j, forward), plainPrefix(p, i, q, j, forward))
        << p << " " << q << " " << i << " " << j;
    const long back = 1 + long(rng() % std::size_t(std::min(i, j) + 1));
    ASSERT_EQ(commonSuffix(pw.get(), lead, i, qw.get(), j, back), plainSuffix(p, i, q, j, back))
        << p << " " << q << " " << i << " " << j;
  }
  auto w = pack("ACGT");
  EXPECT_EQ(commonPrefix(w.get(), 0, 0, w.get(), 0, 0), 0);
  EXPECT_EQ(commonSuffix(w.get(), 0, 3, w.get(), 3, -2), 0);
}

TEST(PackedMatchTest, PartialMatchRejectsShortOverlapWithoutComparing) {
  auto a = pack(std::string(50, 'A'));
  auto b = pack(std::string(50, 'A'));
  int start1 = 0, start2 = 0, overlap = 0, right = -7, left = -7;
  EXPECT_TRUE(checkPartialMatch2(a.get(), 50, 0, b.get(), 50, 20, start1, start2, overlap, 40, 25,
                                 25, 10, right, left));
  EXPECT_EQ(overlap, 30);
  EXPECT_EQ(right, -7);  // untouched: nothing was compared
}

// S2 is a read of S1's text from `shift` on; a mismatch far from the
// breakpoint still matches partially, one near it does not.
TEST(PackedMatchTest, PartialMatchAroundTheBreakpoint) {
  struct Case {
    int shift;
    int mismatchAt;  // in S2; -1 for none
    bool noMatch;
    int right, left;
  };
  const Case cases[] = {
      {0, -1, false, 50, 50},     // full match, d1 = 50: right 100 - 50, left 50
      {10, -1, false, 50, 40},    // overlap 90 from S1 index 10
      {-10, -1, false, 50, 50},   // S2 starts before S1
      {0, 95, false, 45, 51},     // mismatch after the breakpoint, flanks long enough
      {0, 55, true, 0, 0},        // mismatch 5 after the breakpoint: flank too short
      {0, 45, true, 0, 0},        // 5 before it
  };
  std::mt19937 rng(23);
  const std::string s1 = randomText(rng, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shift) + " " + std::to_string(c.mismatchAt));
    std::string s2 = c.shift >= 0 ? s1.substr(std::size_t(c.shift))
                                  : randomText(rng, std::size_t(-c.shift)) + s1;
    if (c.mismatchAt >= 0) s2[std::size_t(c.mismatchAt)] = s2[std::size_t(c.mismatchAt)] == 'A' ? 'C' : 'A';
    auto a = pack(s1);
    auto b = pack(s2);
    int start1 = 0, start2 = 0, overlap = 0, right = 0, left = 0;
    const int e2 = 50 - c.shift;  // S2's breakpoint faces S1's index 50
    const bool r = checkPartialMatch2(a.get(), 100, 0, b.get(), int(s2.size()), c.shift, start1,
                                      start2, overlap, 40, 50, e2, 10, right, left);
    EXPECT_EQ(r, c.noMatch);
    if (!c.noMatch) {
      EXPECT_EQ(right, c.right);
      EXPECT_EQ(left, c.left);
    }
  }
}

// The partial-match steps on letter texts, S2[j] facing S1[j + s]; `out`
// receives start1, start2, overlap, right and left.
bool plainPartialMatch(const std::string& s1, const std::string& s2, int s, int minOverlap,
                       int d1, int e2, int f, int out[5]) {
  const int l1 = int(s1.size()), l2 = int(s2.size());
  int& start1 = out[0];
  int& start2 = out[1];
  int& overlap = out[2];
  int& right = out[3];
  int& left = out[4];
  start1 = std::max(s, 0);
  start2 = std::max(-s, 0);
  overlap = std::min(l1 - start1, l2 - start2);
  if (overlap < minOverlap || start1 >= l1 || start2 >= l2) return true;
  right = left = 0;
  const long p1 = s + e2 > 0 ? long(s) + e2 : 0, p2 = s + e2 > 0 ? e2 : -s;
  const long c = s + e2 > 0 ? std::min(long(l1) - p1, long(l2) - e2) : std::min(l2 + s, l1);
  const int t = plainPrefix(s1, p1, s2, p2, c);
  right = t;
  if (c > 0 && t < c && (t < f || e2 < f + start2 || e2 + f > overlap + start2)) return true;
  const int v = p1 - 1 >= l1
                    ? plainSuffix(s1, l1 - 1, s2, p2 - 1 + (l1 - p1), p2 + l1 - p1 - start2)
                    : plainSuffix(s1, p1 - 1, s2, p2 - 1, long(e2) - start2);
  left = v + 1;
  if (v + t == overlap) {
    right = std::max(overlap + start1, d1) - d1;
    left = start1 <= d1 ? d1 - start1 : 0;
    return false;
  }
  if (e2 < f + start2 || e2 + f > overlap + start2 || f > t || f >= v + 1 ||
      minOverlap > v + 1 + t)
    return true;
  right = t;
  left = v + 1;
  return false;
}

// S2 copies S1 from a random shift with a few planted mismatches, so that
// both answers occur; every shift, breakpoint and slot offset.
TEST(PackedMatchTest, PartialMatchEqualsTheTextSteps) {
  std::mt19937 rng(41);
  int matched = 0;
  for (int round = 0; round < 50000; ++round) {
    const int l1 = 32 + int(rng() % 270), l2 = 32 + int(rng() % 270);
    const int lead = int(rng() % 32);
    const std::string s1 = randomText(rng, std::size_t(l1));
    std::string s2 = randomText(rng, std::size_t(l2));
    const int s = -l2 + 1 + int(rng() % unsigned(l1 + l2 - 1));
    for (int j = std::max(-s, 0); j < l2 && j + s < l1; ++j)
      s2[std::size_t(j)] = s1[std::size_t(j + s)];
    for (int m = int(rng() % 4); m > 0; --m) s2[rng() % std::size_t(l2)] = "ACGT"[rng() % 4];
    const int minOverlap = 32 + int(rng() % 40), d1 = int(rng() % unsigned(l1 + 1));
    const int e2 = int(rng() % unsigned(l2 + 1)), f = int(rng() % 16);
    auto a = pack(s1, std::size_t(lead));
    auto b = pack(s2);
    int got[5] = {-1, -1, -1, -1, -1}, want[5] = {-1, -1, -1, -1, -1};
    const bool r = checkPartialMatch2(a.get(), l1, lead, b.get(), l2, s, got[0], got[1], got[2],
                                      minOverlap, d1, e2, f, got[3], got[4]);
    ASSERT_EQ(r, plainPartialMatch(s1, s2, s, minOverlap, d1, e2, f, want))
        << s1 << " " << s2 << " " << s << " " << e2;
    ASSERT_EQ(std::vector<int>(got, got + 5), std::vector<int>(want, want + 5))
        << s1 << " " << s2 << " " << s << " " << e2;
    matched += !r;
  }
  EXPECT_GT(matched, 5000);
}

// The pair test against every shift tried in order on letter texts: a's
// reverse-complemented text and b's text share a stretch at a random shift,
// with mismatches planted near b's breakpoint.
TEST(PackedMatchTest, PairTestEqualsTheTextSearch) {
  std::mt19937 rng(43);
  int paired = 0;
  for (int round = 0; round < 20000; ++round) {
    const int anchorA = 1 + int(rng() % 120), clipA = 1 + int(rng() % 100);
    const int clipB = 1 + int(rng() % 100), anchorB = 1 + int(rng() % 120);
    const int lA = anchorA + clipA, lB = clipB + anchorB;
    PartialMatchOptions o;
    o.minLength = 32 + int(rng() % 20);
    o.minFlank = int(rng() % 40);
    o.shiftRange = int(rng() % 80) - 2;
    o.seedMask = ~std::uint64_t(0);
    // A quarter of the rounds repeat a short unit, so that several shifts
    // match and the order of the shifts decides.
    std::string textA = randomText(rng, std::size_t(lA));
    if (round % 4 == 0) {
      const std::size_t unit = 1 + rng() % 4;
      for (std::size_t x = unit; x < textA.size(); ++x) textA[x] = textA[x - unit];
      if (rng() % 2) textA[rng() % textA.size()] = "ACGT"[rng() % 4];
    }
    std::string textB = randomText(rng, std::size_t(lB));
    const int s = anchorA - clipB + int(rng() % 161) - 80;
    for (int j = std::max(-s, 0); j < lB && j + s < lA; ++j)
      textB[std::size_t(j)] = textA[std::size_t(j + s)];
    for (int m = int(rng() % 3); m > 0; --m) {
      const int at = clipB - 12 + int(rng() % 30);
      if (at >= 0 && at < lB) textB[std::size_t(at)] = "ACGT"[rng() % 4];
    }
    PointMtStruct a, b;
    a.side = rng() % 2 ? 'R' : 'L';
    b.side = rng() % 2 ? 'R' : 'L';
    a.pos = 1 + std::uint32_t(rng() % 100);
    b.pos = 700;
    a.anchorLen = std::uint16_t(anchorA);
    a.clipLen = std::uint16_t(clipA);
    b.anchorLen = std::uint16_t(anchorB);
    b.clipLen = std::uint16_t(clipB);
    const std::size_t w = packedWords(std::size_t(lA));
    const int filler = int(32 * w) - lA;
    auto rev = pack(textA, std::size_t(filler));
    auto bWords = pack(textB);
    b.bases = bWords.get();
    b.midSeed = 7;
    const KmerSet kmers{7};  // the seed prefilter passes
    GroupList groups;
    std::unique_ptr<BNDIndex> got;
    partialMatchPair(a, b, kmers, rev.get(), lA, filler, 0, 1, groups, o, got);

    std::unique_ptr<BNDIndex> want;
    const int minOverlap = std::max({o.minLength, clipB, clipA});
    if (lB >= o.minLength) {
      forEachShift(o.shiftRange, [&](int i) {
        int out[5];
        if (plainPartialMatch(textA, textB, anchorA - clipB + i, minOverlap, anchorA, clipB,
                              o.minFlank, out))
          return false;
        long p1 = long(a.pos) - (a.side == 'R' ? 1 : 0);
        if (i < 0) p1 += a.side == 'R' ? i : -i;
        if (i < 0 && a.side == 'R' && p1 <= 0) return false;
        want = std::make_unique<BNDIndex>();
        const long inserted = std::min<long>(i, long(out[0]) + out[2] - anchorA);
        if (i > 0 && inserted > 0) {
          const std::string ins = textA.substr(std::size_t(anchorA), std::size_t(inserted));
          want->seq1 = a.side == 'L' ? revCompText(ins) : ins;
          want->seq2 = b.side == 'R' ? revCompText(ins) : ins;
        }
        want->pos1 = std::uint32_t(p1);
        want->E1 = i;
        want->E2 = std::uint32_t(out[3]);
        want->E3 = std::uint32_t(out[4]);
        return true;
      });
    }
    ASSERT_EQ(bool(got), bool(want)) << textA << " " << textB << " " << round;
    if (!got) continue;
    ++paired;
    EXPECT_EQ(got->E1, want->E1);
    EXPECT_EQ(got->E2, want->E2);
    EXPECT_EQ(got->E3, want->E3);
    EXPECT_EQ(got->pos1, want->pos1);
    EXPECT_EQ(got->pos2, b.side == 'R' ? 699u : 700u);
    EXPECT_EQ(got->seq1, want->seq1);
    EXPECT_EQ(got->seq2, want->seq2);
  }
  EXPECT_GT(paired, 2000);
}

TEST(PackedMatchTest, ExtractInsertAndShiftOrder) {
  auto w = pack("AAAACCGTTT", 6);  // six filler bases first
  auto [one, two] = extractInsert(3, w.get(), 4, 4, 10, false, true, 6);
  EXPECT_EQ(one, "CCG");
  EXPECT_EQ(two, "CGG");
  auto clamp = extractInsert(5, w.get(), 4, 4, 2, false, false, 6);  // a + m - b = 2
  EXPECT_EQ(clamp.first, "CC");
  EXPECT_TRUE(extractInsert(-1, w.get(), 4, 4, 10, false, false, 6).first.empty());

  std::vector<int> order;
  forEachShift(2, [&](int i) { order.push_back(i); return false; });
  EXPECT_EQ(order, (std::vector<int>{0, -1, -2, 1, 2}));
  order.clear();
  forEachShift(-1, [&](int i) { order.push_back(i); return false; });
  EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace sv
