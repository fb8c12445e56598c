// Packed-sequence matching against plain text: the reverse-complement table
// and words, equal-base counts at every slot offset, the partial-match test
// and the extraction of inserted bases.
#include "algo/TNsv/TNsv/PackedMatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/TNsv/TNsv/PointMtStruct.h"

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
