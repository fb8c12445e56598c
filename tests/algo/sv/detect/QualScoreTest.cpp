// QualScoreTest.cpp: SV call scores: the table's terms as the callers meet them and the
// rounding of scores into QUAL and FILTER.
#include "algo/sv/detect/QualScore.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

constexpr double kNone = 2147483647;

TEST(QualScoreTest, PairScoreTerms) {
  struct Case {
    const char* what;
    int sw;
    double x6, x7, x9;
    double score, t9;
  };
  const Case cases[] = {
      {"no distances", 1, kNone, kNone, 0, 0, 0},
      {"x7 = 300: full triple 7", 1, kNone, 300, 0, 10, 0},
      {"x7 = 700", 1, kNone, 700, 0, 6, 0},
      {"x6 = 300", 1, 300, kNone, 0, 5, 0},
      {"switch 0 divides the ninth term", 0, 300, 300, 20, 12, -3},
      {"switch 1 keeps it: negative sums give 0", 1, 300, 300, 20, 0, -30},
  };
  QualScore q;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [score, t9] = q.pairScore(c.sw, {0, 0, 0, 0, 0, c.x6, c.x7, 0, c.x9});
    EXPECT_NEAR(score, c.score, 1e-9);
    EXPECT_NEAR(t9, c.t9, 1e-9);
  }
  // Every positive term at its cap: 11 + 2 + 14 + 32 + 10 + 10 + 1.
  auto [top, t9] = q.pairScore(1, {100, 100, 100, 0, 100, 0, 0, 100, 0});
  EXPECT_NEAR(top, 80, 1e-9);
}

TEST(QualScoreTest, InsertionScore) {
  QualScore q;
  const auto none = std::uint64_t(kNone);
  EXPECT_NEAR(q.insertionScore(0, 0, 15, 25, none, none, 0, 0, 0, 0, 0), 3.2, 1e-9);
  EXPECT_NEAR(q.insertionScore(0, 0, none, none, none, none, 0, 0, 0, 0, 0), 32, 1e-9);
  // 35 and 200 pairs: the weaker side counts, and a distance of 600 adds nothing.
  EXPECT_NEAR(q.insertionScore(0, 0, 35, 200, 600, 0, 0, 0, 0, 0, 0), 9.6, 1e-9);
  // Conflicts drive the sum below 0.
  EXPECT_EQ(q.insertionScore(5, 5, 15, 25, none, none, 0, 0, 0, 0, 0), 0.0);
  EXPECT_NEAR(q.insertionScore(0, 0, 0, 0, none, none, 40, 40, 50, 10, 20), 11 + 2 + 10 + 1 - 3,
              1e-9);
}

TEST(QualScoreTest, RoundingIntoQualAndFilter) {
  EXPECT_EQ(qualOf(29.5), 30);
  EXPECT_TRUE(reachesThreshold(29.5, 30));
  EXPECT_EQ(filterOf(29.5, 30), "PASS");
  EXPECT_EQ(qualOf(29.49), 29);
  EXPECT_EQ(filterOf(29.49, 30), "q30");
  EXPECT_EQ(filterOf(3, 4.6), "q5");
}

}  // namespace
}  // namespace sv
