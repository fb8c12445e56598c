// PanelPreparationTest.cpp: the target filter by median (rounding, threshold,
// division) and the preparation of the panel's log-ratio matrix (zero filters,
// imputation, a target left with zeros only, centring).
#include "algo/cnv/panel/PanelPreparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/math/OrderStatistics.h"

using cnv::TargetWeightMatrix;

namespace {

TargetWeightMatrix matrixOf(const std::vector<std::vector<double>>& rows) {
  TargetWeightMatrix m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), rows);
  std::vector<std::string> names;
  for (std::size_t c = 0; c < rows[0].size(); ++c) names.push_back("s" + std::to_string(c));
  m.setSampleNames(names);
  return m;
}

// rows x cols values around 100 that differ everywhere, none zero.
std::vector<std::vector<double>> spread(int rows, int cols) {
  std::vector<std::vector<double>> out(rows, std::vector<double>(cols));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out[r][c] = 100 + ((r * 37 + c * 11) % 53) + 0.25 * c;
  return out;
}

}  // namespace

TEST(FilterLowMedianTargetsTest, RoundsToFourSignificantDigitsBelowOneAndThreeDecimalsAbove) {
  // One sample: each row's median is its rounded value, returned as the factor.
  TargetWeightMatrix m = matrixOf({{0.000123456}, {12.34567}, {0}, {0.5}, {1.0625}});
  std::vector<double> factors = cnv::filterLowMedianTargets(m, 0);  // threshold 0 removes nothing
  ASSERT_EQ(factors.size(), 5u);
  EXPECT_DOUBLE_EQ(factors[0], 0.0001235);
  EXPECT_DOUBLE_EQ(factors[1], 12.346);
  EXPECT_EQ(factors[2], 0);
  EXPECT_DOUBLE_EQ(factors[3], 0.5);
  EXPECT_DOUBLE_EQ(factors[4], 1.063);  // 1062.5 rounds half away from zero
  EXPECT_EQ(m.get(2, 0), 0);            // a zero median leaves the row zero
  EXPECT_DOUBLE_EQ(m.get(1, 0), 1.0);
}

TEST(FilterLowMedianTargetsTest, KeepsTheTargetAtTheThresholdAndDividesByMedians) {
  // Row medians 1, 2, 3, 4, 5: the 40th percentile is at position 2.4 -> 2.4.
  TargetWeightMatrix m = matrixOf({{1, 1, 2}, {2, 2, 3}, {3, 2.4, 3}, {4, 5, 4}, {5, 6, 5}});
  std::vector<double> factors = cnv::filterLowMedianTargets(m, 40);
  ASSERT_EQ(m.rows(), 3);
  EXPECT_EQ(factors, (std::vector<double>{3, 4, 5}));
  EXPECT_DOUBLE_EQ(m.get(0, 1), 2.4 / 3);
  EXPECT_DOUBLE_EQ(m.get(2, 2), 1.0);

  // Threshold 2400: a median lower by a relative 4e-6 stays, by 4e-5 goes.
  TargetWeightMatrix close =
      matrixOf({{2400, 2400, 2400}, {2400, 2400, 2400}, {2399.99, 2399.99, 2399.99}, {2399.9, 2399.9, 2399.9}});
  cnv::filterLowMedianTargets(close, 75);
  EXPECT_EQ(close.rows(), 3);
}

TEST(PreparePanelTest, ZeroFiltersFollowTheirPercentOfRowsAndColumns) {
  // 100 targets, 2 %: a sample with 3 zeros goes, one with 2 stays.
  std::vector<std::vector<double>> rows = spread(100, 6);
  rows[10][1] = rows[20][1] = rows[30][1] = 0;
  rows[40][2] = rows[50][2] = 0;
  TargetWeightMatrix m = matrixOf(rows);
  cnv::preparePanel(m, 2, 100, 0, 0);
  EXPECT_EQ(m.sampleNames(), (std::vector<std::string>{"s0", "s2", "s3", "s4", "s5"}));
  EXPECT_EQ(m.rows(), 100);
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) ASSERT_TRUE(std::isfinite(m.get(r, c))) << r << "," << c;
  // Centred: the median of the column medians is 0.
  EXPECT_NEAR(cnv::median(m.getColumnMedians()), 0, 1e-12);

  // 40 samples, 5 %: a target with 3 zero samples goes, one with 2 stays.
  std::vector<std::vector<double>> wide = spread(20, 40);
  wide[3][0] = wide[3][1] = wide[3][2] = 0;
  wide[4][5] = wide[4][6] = 0;
  TargetWeightMatrix w = matrixOf(wide);
  cnv::preparePanel(w, 100, 5, 0, 0);
  EXPECT_EQ(w.rows(), 19);
  EXPECT_EQ(w.cols(), 40);
}

TEST(PreparePanelTest, TargetOfZerosOnlyIsRemovedNotImputed) {
  // Three samples and a target percent that lets a row of zeros through the
  // zero filter: its median of no values would be undefined.
  std::vector<std::vector<double>> rows = spread(10, 3);
  rows[4] = {0, 0, 0};
  TargetWeightMatrix m = matrixOf(rows);
  cnv::preparePanel(m, 100, 100, 0, 0);
  EXPECT_EQ(m.rows(), 9);
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) ASSERT_TRUE(std::isfinite(m.get(r, c)));

  TargetWeightMatrix allZero = matrixOf({{0, 0, 0}, {0, 0, 0}});
  EXPECT_THROW(cnv::preparePanel(allZero, 100, 100, 0, 0), std::runtime_error);
}

TEST(PreparePanelTest, ImputesRowMedianAndThrowsWhenNoSampleIsLeft) {
  std::vector<std::vector<double>> rows = spread(10, 5);
  rows[2] = {4, 0, 8, 6, 100};  // non-zero median 7
  TargetWeightMatrix m = matrixOf(rows);
  TargetWeightMatrix before = m;
  cnv::preparePanel(m, 100, 100, 0, 0);
  // Column 1's zero became 7: check through the log ratio of its neighbours.
  const double ratio = std::exp2(m.get(2, 1) - m.get(2, 3));
  const double med1 = cnv::median(before.getColumn(1));
  const double med3 = cnv::median(before.getColumn(3));
  EXPECT_NEAR(ratio, (7 / med1) / (6 / med3), 1e-12);

  TargetWeightMatrix zeros = matrixOf({{0, 1}, {0, 1}, {1, 0}});
  try {
    cnv::preparePanel(zeros, 0, 100, 0, 0);
    FAIL() << "no sample is left";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "All samples are removed. Cannot perform CNV PoN creation. Exiting.");
  }
}
