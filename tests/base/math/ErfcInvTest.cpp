// ErfcInvTest.cpp: erfcInv against scipy over (0, 2), down to 1e-300.
#include "base/math/ErfcInv.h"

#include "SpecialFunctionsTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(ErfcInvTest, MatchesScipyAcrossAllRanges) {
  auto rows = specialFunctionRows("erfcinv");
  // An empty or cut-off table would otherwise let the loop pass without checking much.
  ASSERT_GT(rows.size(), 600u);
  double worst = 0;
  for (const auto& row : rows) {
    double x = std::stod(row[0]), expected = std::stod(row[1]);
    double got = erfcInv(x);
    // The error is relative, so no row may expect 0: 0 / 0 is NaN and fails the check. The zero at
    // x = 1 is tested separately below.
    double rel = std::fabs(got - expected) / std::fabs(expected);
    worst = std::max(worst, rel);
    EXPECT_LE(rel, 2e-15) << "x=" << row[0] << " got " << got << " expected " << row[1];
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(ErfcInvTest, CentreSymmetryAndEnds) {
  EXPECT_EQ(erfcInv(1), 0);
  EXPECT_NEAR(erfcInv(0.5), 0.47693627620446987, 1e-16);
  for (double x : {1e-15, 1e-3, 0.1, 0.3, 0.9, 0.999999}) {
    // Doubles just below 2 are 2^-52 apart, so 1e-15 becomes 5 * 2^-52, about 1.11e-15.
    x = 2 - (2 - x);  // so that 2 - x is exact
    EXPECT_EQ(erfcInv(2 - x), -erfcInv(x)) << x;
  }
  EXPECT_EQ(erfcInv(0), INFINITY);
  EXPECT_EQ(erfcInv(2), -INFINITY);
  for (double x : {-1e-9, 2.5, std::nan("")}) EXPECT_TRUE(std::isnan(erfcInv(x))) << x;
}
