// ReadRealignerTest.cpp: the mapping quality of a realigned read from its
// likelihood row, held inside the byte's known values.
#include "algo/activeregion/ReadRealigner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(ReadRealignerTest, MappingQualityFromTheLikelihoodRow) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> row;
    int want;
  };
  const Case cases[] = {
      {{-3.04, -6.08}, 30},           // best exceeds the second by 3.04
      {{-1.0, -1.0, -5.0}, 0},        // a repeated maximum counts twice
      {{-9.0, -1.0, -1.25}, 3},       // 2.5 rounds away from zero
      {{-1.0, -40.0}, 254},           // 390 held to 254
      {{-2.0}, 254},                  // one haplotype: no second best
      {{-2.0, -inf}, 254},            // second best impossible
      {{-inf, -inf}, 0},              // nothing explains the read
      {{std::fabs(nan), -1.0}, 0},    // rejected by the pair-HMM
      {{-std::fabs(nan), -1.0}, 37},  // never scored: keeps its own
  };
  for (const Case& c : cases)
    EXPECT_EQ(activeregion::realignedMappingQuality(c.row.data(), c.row.size(), 37), c.want) << testing::PrintToString(c.row);
}
