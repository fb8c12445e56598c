// CoverageAccumulatorTest.cpp: a shard's histograms travel without their
// trailing zero bins and are whole again once merged.
#include "algo/metrics/coverage/CoverageAccumulator.h"

#include <gtest/gtest.h>

#include "algo/metrics/coverage/DepthBins.h"

// Three partial accumulators are built by one helper, trimmed, then merged in pairs into an empty
// total, whose bins, loci and depth sums must add up. The key points at the local ReadGroupKeys
// and the statistics at the local DepthBins, so both have to outlive the accumulators.
TEST(CoverageAccumulatorTest, TrimmedShardHistogramsMergeIntoEveryBin) {
  DepthBins bins;
  bins.build("CoverageMetrics", 1, 500, 499, DepthBins::Scale::kLog);
  ReadGroupKeys keys;
  const GroupKey key{&keys, 1};
  auto shard = [&](std::vector<std::int64_t> histogram) {
    CoverageAccumulator a;
    histogram.resize(bins.size(), 0);
    a.loci = 3;
    a.groups[1][key] = GroupStatistics{histogram, 3, &bins, 9};
    a.ranks[1].push_back(RankStatistics{histogram, 3, &bins});
    a.trimHistograms();
    return a;
  };
  CoverageAccumulator first = shard({0, 2, 1}), second = shard({1, 0, 0, 0, 2}), none = shard({});
  EXPECT_EQ(first.groups[1][key].histogram, (std::vector<std::int64_t>{0, 2, 1}));
  // One group and one rank histogram of three bins each: 2 * 3 * 8 = 48 bytes.
  EXPECT_EQ(first.histogramBytes(), static_cast<std::int64_t>(2 * 3 * sizeof(std::int64_t)));
  EXPECT_TRUE(none.ranks[1][0].histogram.empty());

  // Starting from `none` merges longer histograms into ones trimmed to nothing; then just bins 0
  // and 4 are filled.
  for (const CoverageAccumulator* start : {&first, &none}) {
    CoverageAccumulator total;
    total.merge(*start);
    total.merge(second);
    std::vector<std::int64_t> expected(bins.size(), 0);
    expected[0] = 1;
    expected[1] = start == &first ? 2 : 0;
    expected[2] = start == &first ? 1 : 0;
    expected[4] = 2;
    EXPECT_EQ(total.groups[1][key].histogram, expected);
    EXPECT_EQ(total.ranks[1][0].histogram, expected);
    EXPECT_EQ(total.groups[1][key].loci, 6);
    EXPECT_EQ(total.groups[1][key].depthSum, 18);
  }
}
