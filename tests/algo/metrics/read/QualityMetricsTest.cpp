// QualityMetricsTest.cpp: the per-cycle and per-quality metrics read by read:
// mean quality by cycle, quality distribution, quality yield and base
// distribution by cycle; which reads they take, how cycles run on the
// reverse strand, and reads stored without qualities or with qualities of
// 128 and more.
#include <gtest/gtest.h>

#include "algo/metrics/MetricTestReads.h"
#include "algo/metrics/read/BaseDistributionByCycle.h"
#include "algo/metrics/read/MeanQualityByCycle.h"
#include "algo/metrics/read/QualDistribution.h"
#include "algo/metrics/read/QualityYield.h"

using namespace metrictest;

namespace {

void feed(ReadMetrics& m, const ReadSpec& s) {
  auto read = makeRead(s);
  m.handleRead(*read, "", 0);
}

std::vector<std::string> rows(ReadMetrics& m) {
  m.finalize();
  std::vector<std::vector<std::string>> lines;
  m.lines(lines);
  return lines.at(0);
}

const std::vector<std::uint8_t> kNoQualities(5, 0xFF);

}  // namespace

TEST(QualityMetricsTest, MeanQualityByCycle) {
  QualityByCycleOptions options;
  MeanQualityByCycleMetric m(&options);
  feed(m, {.cigar = "3M", .quals = {10, 20, 30}});
  feed(m, {.cigar = "3M", .flag = 0x10, .quals = {10, 20, 30}});        // cycle 1 is its last base
  feed(m, {.cigar = "3M", .flag = 0x80, .quals = {40, 40, 40}});        // not paired: the first set
  feed(m, {.cigar = "3M", .flag = 0x4 | 0x400, .quals = {20, 20, 20}});  // unmapped duplicates count
  feed(m, {.cigar = "3M", .flag = 0x200, .quals = {0, 0, 0}});           // QC failures do not
  feed(m, {.cigar = "3M", .flag = 0x100, .quals = {0, 0, 0}});
  feed(m, {.cigar = "3M", .flag = 0x800, .quals = {0, 0, 0}});
  feed(m, {.cigar = "5M", .quals = kNoQualities});  // bases without qualities add none
  EXPECT_EQ(m.readCount(), 5);
  EXPECT_EQ(rows(m), (std::vector<std::string>{"1\t25.000000\t", "2\t25.000000\t", "3\t25.000000\t"}));

  // Second reads follow the longest read's cycles; cycles no read of a set
  // reached show 0.
  MeanQualityByCycleMetric pairs(&options);
  feed(pairs, {.cigar = "100M", .flag = 0x1 | 0x40});
  feed(pairs, {.cigar = "150M", .flag = 0x1 | 0x80});
  std::vector<std::string> r = rows(pairs);
  ASSERT_EQ(r.size(), 300u);
  EXPECT_EQ(r[99], "100\t30.000000\t");
  EXPECT_EQ(r[100], "101\t0.000000\t");
  EXPECT_EQ(r[150], "151\t30.000000\t");
  EXPECT_EQ(r[299], "300\t30.000000\t");
}

TEST(QualityMetricsTest, QualityDistribution) {
  QualityDistributionOptions options;
  QualityDistributionMetric m(&options);
  feed(m, {.seq = "ACNTA", .quals = {30, 30, 2, 200, 255}});  // every stored quality has a row
  feed(m, {.seq = "ACGTA", .flag = 0x4, .quals = {30, 30, 30, 30, 30}});
  feed(m, {.seq = "ACGTA", .flag = 0x200, .quals = {30, 30, 30, 30, 30}});
  feed(m, {.seq = "ACGTA", .flag = 0x900, .quals = {30, 30, 30, 30, 30}});
  feed(m, {.seq = "ACGTA", .quals = kNoQualities});
  EXPECT_EQ(m.readCount(), 3);
  EXPECT_EQ(rows(m), (std::vector<std::string>{"30\t7\t", "200\t1\t", "255\t1\t"}));

  QualityDistributionOptions original;
  original.originalQualities = true;
  QualityDistributionMetric none(&original);
  feed(none, {.seq = "ACGTA"});
  EXPECT_EQ(none.readCount(), 0);
  EXPECT_TRUE(rows(none).empty());
}

TEST(QualityMetricsTest, QualityYield) {
  QualityYieldOptions options;
  QualityYieldMetrics m(&options);
  feed(m, {.cigar = "5M", .quals = {19, 20, 29, 30, 40}});
  feed(m, {.cigar = "5M", .flag = 0x200, .quals = {19, 20, 29, 30, 40}});
  feed(m, {.cigar = "5M", .flag = 0x100, .quals = {40, 40, 40, 40, 40}});
  feed(m, {.cigar = "5M", .flag = 0x800, .quals = {40, 40, 40, 40, 40}});
  feed(m, {.cigar = "5M", .flag = 0x4 | 0x400, .quals = kNoQualities});
  m.finalize();
  EXPECT_EQ(m.totalReads, 3);
  EXPECT_EQ(m.pfReads, 2);
  EXPECT_EQ(m.totalBases, 15);
  EXPECT_EQ(m.pfBases, 10);
  EXPECT_EQ(m.q20Bases, 8);
  EXPECT_EQ(m.pfQ20Bases, 4);
  EXPECT_EQ(m.q30Bases, 4);
  EXPECT_EQ(m.pfQ30Bases, 2);
  EXPECT_EQ(m.q20EquivalentYield, 276 / 20);
  EXPECT_EQ(m.pfQ20EquivalentYield, 138 / 20);
  EXPECT_EQ(m.readLength, 5);

  QualityYieldOptions all{true, true};
  QualityYieldMetrics withAll(&all), lengths(&options);
  feed(withAll, {.cigar = "5M", .flag = 0x100, .quals = {20, 19, 0, 0, 0}});
  feed(withAll, {.cigar = "5M", .flag = 0x800, .quals = {0, 0, 0, 0, 0}});
  withAll.finalize();
  EXPECT_EQ(withAll.totalReads, 2);
  EXPECT_EQ(withAll.q20EquivalentYield, 1);  // 39 / 20
  for (const char* cigar : {"100M", "100M", "101M"}) feed(lengths, {.cigar = cigar});
  lengths.finalize();
  EXPECT_EQ(lengths.readLength, 100);
}

TEST(QualityMetricsTest, BaseDistributionByCycle) {
  BaseDistributionOptions options;
  BaseDistributionByCycleMetrics m(&options);
  feed(m, {.seq = "ACGTN"});
  feed(m, {.seq = "ACGTR", .flag = 0x10});  // stored bases, read from their end
  feed(m, {.seq = "ACGTA", .flag = 0x900});
  feed(m, {.seq = "ACGTA", .flag = 0x4 | 0x200});
  EXPECT_EQ(m.readCount(), 3);
  const std::vector<std::string> r = rows(m);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], "1\t1\t66.666667\t0.000000\t0.000000\t0.000000\t33.333333\t");
  EXPECT_EQ(r[1], "1\t2\t0.000000\t66.666667\t0.000000\t33.333333\t0.000000\t");
  EXPECT_EQ(r[4], "1\t5\t66.666667\t0.000000\t0.000000\t0.000000\t33.333333\t");

  // Second reads get rows after the first reads' cycles; a cycle that no read
  // of its end reached shows 0 / 0; a read without bases counts, adding none.
  BaseDistributionByCycleMetrics pairs(&options);
  feed(pairs, {.seq = "AC", .flag = 0x1 | 0x40});
  feed(pairs, {.seq = "GGT", .flag = 0x1 | 0x80});
  feed(pairs, {.cigar = "", .seq = "", .flag = 0x4});
  EXPECT_EQ(pairs.readCount(), 3);
  const std::vector<std::string> p = rows(pairs);
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[2].substr(0, 4), "1\t3\t");
  EXPECT_NE(p[2].find("nan\t"), std::string::npos) << p[2];
  EXPECT_EQ(p[5], "2\t6\t0.000000\t0.000000\t0.000000\t100.000000\t0.000000\t");

  BaseDistributionOptions filtered{true, true};
  BaseDistributionByCycleMetrics few(&filtered);
  feed(few, {.seq = "AC", .flag = 0x4});
  feed(few, {.seq = "AC", .flag = 0x200});
  feed(few, {.seq = "AC"});
  EXPECT_EQ(few.readCount(), 1);
}
