// InsertSizeMetricTest.cpp: which reads count, their orientation, which
// orientations are reported, and the statistics and histogram of an
// orientation, on hand-made pairs.
#include "algo/metrics/read/InsertSizeMetricAlgo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/metrics/MetricTestReads.h"

using namespace metrictest;

namespace {

// The second read of an FR pair: reverse, its forward mate at `matePos`.
ReadSpec secondRead(int tlen, int pos = 500) {
  return {.pos = pos, .flag = 0x1 | 0x10 | 0x80, .mateTid = 0, .matePos = pos - 100, .tlen = -tlen};
}

void feed(InsertSizeMetric& m, const ReadSpec& s) {
  auto read = makeRead(s);
  m.handleRead(*read, "", 0);
}

std::vector<std::vector<std::string>> tableRows(InsertSizeMetric& m) {
  std::vector<std::vector<std::string>> rows;
  m.lines(rows);
  return rows;
}

}  // namespace

TEST(InsertSizeMetricTest, CountedReadsAndTheirOrientation) {
  struct Case {
    const char* what;
    ReadSpec read;
    int orientation;  // -1: not counted
  };
  const Case cases[] = {
      {"reverse, mate before its end", secondRead(300), kFR},
      {"reverse, mate at its end", {.pos = 500, .flag = 0x1 | 0x10 | 0x80, .mateTid = 0, .matePos = 510, .tlen = 20}, kRF},
      {"forward, insert ahead", {.pos = 500, .flag = 0x1 | 0x20 | 0x80, .mateTid = 0, .matePos = 700, .tlen = 300}, kFR},
      {"forward, insert behind", {.pos = 500, .flag = 0x1 | 0x20 | 0x80, .mateTid = 0, .matePos = 300, .tlen = -250}, kRF},
      {"forward, wrapping below 0", {.pos = 5, .flag = 0x1 | 0x20 | 0x80, .mateTid = 0, .matePos = 0, .tlen = -50}, kFR},
      {"both forward", {.pos = 500, .flag = 0x1 | 0x80, .mateTid = 0, .matePos = 300, .tlen = -250}, kTandem},
      {"both reverse", {.pos = 500, .flag = 0x1 | 0x10 | 0x20 | 0x80, .mateTid = 0, .matePos = 300, .tlen = -250}, kTandem},
      {"QC failed", {.pos = 500, .flag = 0x1 | 0x10 | 0x80 | 0x200, .mateTid = 0, .matePos = 400, .tlen = -300}, kFR},
      {"first of pair", {.pos = 400, .flag = 0x1 | 0x20 | 0x40, .mateTid = 0, .matePos = 500, .tlen = 300}, -1},
      {"duplicate", {.pos = 500, .flag = 0x1 | 0x10 | 0x80 | 0x400, .mateTid = 0, .matePos = 400, .tlen = -300}, -1},
      {"secondary", {.pos = 500, .flag = 0x1 | 0x10 | 0x80 | 0x100, .mateTid = 0, .matePos = 400, .tlen = -300}, -1},
      {"mate on another contig", {.pos = 500, .flag = 0x1 | 0x10 | 0x80, .mateTid = 1, .matePos = 400, .tlen = 0}, -1},
      {"unpaired", {.pos = 500, .flag = 0x10, .tlen = 300}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InsertSizeMetric m;
    feed(m, c.read);
    for (int o = 0; o < 3; ++o)
      EXPECT_EQ(m.histogram(static_cast<PairOrientation>(o)).size(), o == c.orientation ? 1u : 0u) << o;
  }
}

TEST(InsertSizeMetricTest, StatisticsOfTwoPairs) {
  // Sizes 300 and 301: median 300.5, the deviations 0.5 cut to 0, widths
  // around 300, and the cutoff 300 leaves only size 300 for the mean, whose
  // deviation over one pair is no number.
  InsertSizeMetric m;
  feed(m, secondRead(300));
  feed(m, secondRead(301));
  m.finalize();
  const InsertSizeStats& s = m.stats(kFR);
  EXPECT_EQ(s.pairs, 2);
  EXPECT_EQ(s.min, 300);
  EXPECT_EQ(s.max, 301);
  EXPECT_DOUBLE_EQ(s.median, 300.5);
  EXPECT_DOUBLE_EQ(s.mad, 0);
  EXPECT_DOUBLE_EQ(s.mean, 300);
  EXPECT_TRUE(std::isnan(s.sd));
  const std::array<std::int64_t, 10> widths = {1, 1, 1, 1, 1, 3, 3, 3, 3, 3};
  EXPECT_EQ(s.width, widths);
  auto rows = tableRows(m);
  EXPECT_EQ(rows[1], std::vector<std::string>{"300\t1"});
  EXPECT_EQ(rows[0].at(0).substr(0, 39), "300.500000\t0.000000\t300\t301\t300.000000\t");
  EXPECT_NE(rows[0].at(0).find("nan\t2\tFR\t1\t"), std::string::npos) << rows[0].at(0);

  // More than half the pairs at one size: the deviation is 0 and every
  // larger size leaves the histogram, though the maximum still reports it.
  InsertSizeMetric skewed;
  for (int size : {200, 200, 200, 210, 400}) feed(skewed, secondRead(size));
  skewed.finalize();
  EXPECT_EQ(skewed.stats(kFR).max, 400);
  EXPECT_DOUBLE_EQ(skewed.stats(kFR).mad, 0);
  EXPECT_DOUBLE_EQ(skewed.stats(kFR).mean, 200);
  EXPECT_EQ(tableRows(skewed)[1], std::vector<std::string>{"200\t3"});
}

TEST(InsertSizeMetricTest, OrientationsHoldingMoreThanFivePercentAreReported) {
  std::vector<std::string> headers;
  auto reported = [&](int tandemPairs) {
    InsertSizeMetric m;
    for (int i = 0; i < 100 - tandemPairs; ++i) feed(m, secondRead(300 + i % 7));
    for (int i = 0; i < tandemPairs; ++i)
      feed(m, {.pos = 500, .flag = 0x1 | 0x80, .mateTid = 0, .matePos = 300, .tlen = -250});
    m.finalize();
    headers.clear();
    m.titles(headers);
    return tableRows(m)[0].size();
  };
  EXPECT_EQ(reported(6), 2u);  // 6 of 100 is above the threshold of 5
  EXPECT_EQ(headers.at(1), "insert_size\tAll_Reads.fr_count\tAll_Reads.tandem_count");
  EXPECT_EQ(reported(5), 1u);
  EXPECT_EQ(headers.at(1), "insert_size\tAll_Reads.fr_count");

  // With fewer than 20 pairs the threshold is 0; without pairs both tables
  // are their headers alone.
  InsertSizeMetric few, none;
  feed(few, secondRead(300));
  feed(few, {.pos = 500, .flag = 0x1 | 0x80, .mateTid = 0, .matePos = 300, .tlen = -250});
  few.finalize();
  EXPECT_EQ(tableRows(few)[0].size(), 2u);
  none.finalize();
  auto rows = tableRows(none);
  EXPECT_TRUE(rows[0].empty() && rows[1].empty());
}

TEST(InsertSizeMetricTest, TheLargestTemplateLengthsKeepTheirStatistics) {
  // Two pairs of TLEN 2^31 - 1: their sizes add up past 32 bits in the
  // median (before, it wrapped to -1 and the widths ran through 2^32 values).
  constexpr int kLargest = 2147483647;
  InsertSizeMetric two;
  feed(two, secondRead(kLargest));
  feed(two, secondRead(kLargest));
  two.finalize();
  EXPECT_DOUBLE_EQ(two.stats(kFR).median, kLargest);
  EXPECT_DOUBLE_EQ(two.stats(kFR).mean, kLargest);
  EXPECT_EQ(two.stats(kFR).width, (std::array<std::int64_t, 10>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(tableRows(two)[1], std::vector<std::string>{"2147483647\t2"});

  // Three modest pairs and one such: 80% and more of the pairs need the
  // interval around the median that reaches it; ten deviations (0) past the
  // median trim it from the mean and the histogram.
  InsertSizeMetric mixed;
  for (int size : {300, 300, 300, kLargest}) feed(mixed, secondRead(size));
  mixed.finalize();
  const InsertSizeStats& s = mixed.stats(kFR);
  EXPECT_DOUBLE_EQ(s.median, 300);
  EXPECT_DOUBLE_EQ(s.mad, 0);
  const std::int64_t reach = 2 * (std::int64_t{kLargest} - 300) + 1;
  EXPECT_EQ(s.width, (std::array<std::int64_t, 10>{1, 1, 1, 1, 1, 1, 1, reach, reach, reach}));
  EXPECT_DOUBLE_EQ(s.mean, 300);
  EXPECT_EQ(tableRows(mixed)[1], std::vector<std::string>{"300\t3"});
}
