// OrderStatisticsTest.cpp: medians and percentiles by selection, against numpy
// and the edge cases of ties, tiny arrays and the three ways of handing the
// values over.
#include "algo/cnv/math/OrderStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "algo/cnv/NumpyReference.h"
#include "testutil/Lcg.h"

namespace {

using namespace cnv;

// The tolerance of p(n+1)/100 computed in another order of operations.
void expectClose(double want, double got) { EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))); }

// Each "order" record carries a seed, a length, the number of distinct values, the median, and
// then pairs of percentage and expected percentile. The input array is rebuilt from the seed, so
// it must be generated exactly as it was for the reference.
TEST(OrderStatisticsTest, MedianAndWeibullPercentileEqualNumpyWithManyTies) {
  int arrays = 0;
  auto table = cnvtest::numpyReference();
  // The iterators point into the local table, which therefore has to outlive the loop.
  auto [begin, end] = table.equal_range("order");
  for (auto it = begin; it != end; ++it) {
    const std::vector<std::string>& f = it->second;
    const int n = std::stoi(f[1]);
    const int distinct = std::stoi(f[2]);
    const std::vector<double> a = cnvtest::orderArray(std::stoull(f[0]), n, distinct);
    SCOPED_TRACE("n=" + std::to_string(n) + " distinct=" + std::to_string(distinct));
    expectClose(cnvtest::num(f[3]), median(std::span<const double>(a)));
    // The bound on i + 1 keeps the loop from reading the partner of an unpaired last field.
    for (std::size_t i = 4; i + 1 < f.size(); i += 2) {
      SCOPED_TRACE("p=" + f[i]);
      expectClose(cnvtest::num(f[i + 1]), percentile(std::span<const double>(a), cnvtest::num(f[i])));
    }
    ++arrays;
  }
  // Without this count, a reference with no "order" records would skip the loop and pass.
  EXPECT_EQ(arrays, 26);
}

TEST(OrderStatisticsTest, SelectionFindsEveryOrderStatisticOfShuffledDuplicates) {
  // Long runs of equal values are where a partition that steps over ties can
  // lose track of the pivot; compare every k with a sort.
  Lcg g(7);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(g.next(60));
    const int distinct = 1 + static_cast<int>(g.next(5));
    // At most a handful of distinct values spread over up to dozens of elements forces the ties.
    std::vector<double> a(n);
    for (double& v : a) v = g.next(distinct);
    std::vector<double> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) {
      // Selection works on a mutable pointer and may reorder the elements, so each k starts from a
      // fresh copy. The index k counts from 0, matching sorted[k], and the third argument is the
      // end of the range, one past the last element.
      std::vector<double> work = a;
      ASSERT_EQ(selectKth(work.data(), 0, n, k), sorted[k]) << "round " << round << " k " << k;
    }
  }
}

TEST(OrderStatisticsTest, SmallCases) {
  // The marker lies far outside the percentages used below, which go up to 250, so it can't be
  // mistaken for one of them.
  constexpr double kMedian = 1000;
  struct Case {
    std::vector<double> values;
    double p;  // kMedian: the median
    double want;
  };
  // Percentiles sit at the 1-based position p(n+1)/100 with linear interpolation. For {1,2,3,4}
  // and p=25 that is 1.25, a quarter of the way from 1 to 2, giving 1.25. At p=2.5 the position is
  // 0.125 and at p=97.5 it is 4.875, so both clamp to an end, as do percentages below 0 or above
  // 100.
  const Case cases[] = {
      {{3, 1, 2}, kMedian, 2},     {{1, 2, 3, 4}, kMedian, 2.5},  {{7}, kMedian, 7},
      {{2, 2, 2, 2, 1}, kMedian, 2},    {{2, 2, 2, 2, 1}, 0, 1},       // smallest of the ties
      {{1, 2, 3, 4}, 25, 1.25},    {{1, 2, 3, 4}, 50, 2.5},       {{1, 2, 3, 4}, 75, 3.75},
      {{1, 2, 3, 4}, 2.5, 1},      // position below 1: the minimum
      {{1, 2, 3, 4}, 97.5, 4},     // position past the count: the maximum
      {{10, 20, 30, 40, 50}, 10, 10}, {{10, 20, 30, 40, 50}, 90, 50},
      {{5}, 37, 5},                {{4, 9, 1}, -3, 1},            {{4, 9, 1}, 250, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values) + " p=" + std::to_string(c.p));
    const std::span<const double> v(c.values);
    EXPECT_DOUBLE_EQ(c.p == kMedian ? median(v) : percentile(v, c.p), c.want);
  }
  // The sample form divides by n-1: squared deviations of 32 over 7, not 8.
  EXPECT_DOUBLE_EQ(standardDeviation(std::vector<double>{2, 4, 4, 4, 5, 5, 7, 9}),
                   std::sqrt(32.0 / 7.0));
}

// Covers the borrowed, in-place and handed-over forms, because an empty array has no element to
// select and NaN is the agreed answer. Percentage 0 is included since it would otherwise ask for
// the minimum.
TEST(OrderStatisticsTest, EmptyInputGivesNaNInsteadOfReadingPastTheArray) {
  std::vector<double> none;
  EXPECT_TRUE(std::isnan(median(std::span<const double>(none))));
  EXPECT_TRUE(std::isnan(medianInPlace(none)));
  EXPECT_TRUE(std::isnan(percentile(std::span<const double>(none), 50)));
  EXPECT_TRUE(std::isnan(percentileInPlace(none, 0)));
  EXPECT_TRUE(std::isnan(median(std::vector<double>())));
  EXPECT_TRUE(std::isnan(standardDeviation(none)));
}

TEST(OrderStatisticsTest, CopyInPlaceAndHandOver) {
  const std::vector<double> input = {5, 3, 9, 1, 7, 3};
  std::vector<double> sortedInput = input;
  std::sort(sortedInput.begin(), sortedInput.end());

  std::vector<double> copied = input;
  // Sorted, the values are 1, 3, 3, 5, 7, 9, so the median is the mean of 3 and 5.
  EXPECT_EQ(median(std::span<const double>(copied)), 4);
  EXPECT_EQ(percentile(std::span<const double>(copied), 50), 4);
  EXPECT_EQ(copied, input);  // untouched

  std::vector<double> inPlace = input;
  EXPECT_EQ(medianInPlace(inPlace), 4);
  // This runs on the array the median call may already have reordered, which must not matter. The
  // position is 0.8*7 = 5.6, so the result is 7 + 0.6*(9-7) = 8.2.
  EXPECT_EQ(percentileInPlace(inPlace, 80), 8.2);
  std::vector<double> sortedAfter = inPlace;
  std::sort(sortedAfter.begin(), sortedAfter.end());
  EXPECT_EQ(sortedAfter, sortedInput);  // a permutation of the input

  std::vector<double> handed = input;
  EXPECT_EQ(median(std::move(handed)), 4);
  // Reading the vector after the move is intended: being left empty is part of what the
  // handing-over form promises.
  EXPECT_TRUE(handed.empty());  // taken over and freed
  std::vector<double> handed2 = input;
  EXPECT_EQ(percentile(std::move(handed2), 100), 9);
  EXPECT_TRUE(handed2.empty());
}

TEST(OrderStatisticsTest, PartitionRejectsAPivotOutsideItsRangeAndStopsAtNaN) {
  std::vector<double> a = {3, 1, 2};
  EXPECT_THROW(
      {
        try {
          // Pivot index 0 lies below the range start of 1. The inner handler checks the message
          // and rethrows, because EXPECT_THROW has to see the exception itself to check its type.
          partitionArray(a.data(), 1, 2, 0);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Failed to perform array partition.");
          throw;
        }
      },
      std::invalid_argument);
  std::vector<double> withNaN = {NAN, 1, 2};
  // NaN compares false with everything, so a scan driven by comparisons must still come to an end;
  // here the pivot stays at index 0.
  EXPECT_EQ(partitionArray(withNaN.data(), 0, 2, 0), 0);
  EXPECT_TRUE(std::isnan(selectKth(withNaN.data(), 0, 1, 0)));
}

}  // namespace
