// RefAltLikelihoodTableTest.cpp: the rows of the reference-versus-alternative
// table for one, two and four copies, and its fixed-error row.
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(RefAltLikelihoodTableTest, RowsPerQualityAndPloidy) {
  RefAltLikelihoodTable diploid;
  diploid.build(2);
  EXPECT_EQ(diploid.activityWidth(), 3);
  const double e = 1e-3;  // quality 30
  EXPECT_DOUBLE_EQ(diploid.row(30)[0], std::log10(1 - e));
  EXPECT_DOUBLE_EQ(diploid.row(30)[1], std::log10(((1 - e) + e / 3) / 2));
  EXPECT_DOUBLE_EQ(diploid.row(30)[2], std::log10(e / 3));
  EXPECT_EQ(diploid.activityRow(30), diploid.row(30));  // the same storage
  EXPECT_NEAR(diploid.row(256)[0], -1.37338e-05, 1e-10);
  EXPECT_DOUBLE_EQ(diploid.row(256)[2], -4.5);
  const double eps = std::pow(10.0, -4.5);
  EXPECT_DOUBLE_EQ(diploid.row(256)[1], std::log10(((1 - eps) + eps) / 2));

  // Haploid samples are seen as diploid while activity is detected.
  RefAltLikelihoodTable haploid;
  haploid.build(1);
  EXPECT_EQ(haploid.activityWidth(), 3);
  EXPECT_DOUBLE_EQ(haploid.row(30)[1], std::log10(e / 3));
  EXPECT_DOUBLE_EQ(haploid.row(256)[1], -4.5);
  EXPECT_NE(haploid.activityRow(30), haploid.row(30));
  for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(haploid.activityRow(30)[j], diploid.row(30)[j]) << j;

  RefAltLikelihoodTable four;
  four.build(4);
  EXPECT_EQ(four.activityWidth(), 5);
  EXPECT_DOUBLE_EQ(four.row(20)[1], std::log10((3 * (1 - 0.01) + 0.01 / 3) / 4));
  EXPECT_DOUBLE_EQ(four.activityRow(20)[4], std::log10(0.01 / 3));
  // Quality 0 is a certain error.
  EXPECT_EQ(four.row(0)[0], -INFINITY);
}
