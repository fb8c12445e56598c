// ReadMetricsPicardTest.cpp: every table of the eight read metrics against the
// Picard tool it mirrors, by column name, on the fixture and on real reads of
// the third-party data, against the tables Picard 2.27 wrote for them
// (tests/data/algo/metrics/make_fixture.sh and real/make_tables.sh). Where we
// differ from Picard on purpose, the comparison leaves out that column and
// says why.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/metrics/MetricTables.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

using namespace metrictest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/metrics/";

// Why some of our columns are not Picard's.
const char* const kConversion = "a forward read's T over a reference C is a conversion, not a mismatch";
const char* const kAllReadsLength = "the mean length is over all reads, QC failures too; Picard's over PF reads";
const char* const kTruncatedMad = "the two middle deviations are truncated before they are averaged";
const char* const kFold80 = "the fold-80 penalty is over the bases of covered targets only";
const char* const kBaitSetName = "the bait set is named by the file name up to its last dot; Picard's up to its first";

// The files of one run of every read metric.
struct OurRun {
  TempDir dir{"metrics_picard"};
  ToolResult result;

  std::string file(const std::string& name) const { return dir.file(name); }
  std::vector<MetricTable> tables(const std::string& name) const { return parseOurTables(readFile(file(name))); }
};

// All eight metrics in one run; the GC bias at every level, unique reads too.
void runAllMetrics(OurRun& run, const std::string& reference, const std::string& bam, const std::string& targets,
                   const std::string& baits, std::vector<std::string> driverOptions = {}) {
  std::vector<std::string> args = {"-r", reference, "-i", bam};
  args.insert(args.end(), driverOptions.begin(), driverOptions.end());
  const std::vector<std::string> algos = {
      "--algo", "AlignmentStat", run.file("aln"),
      "--algo", "MeanQualityByCycle", run.file("mq"),
      "--algo", "QualDistribution", run.file("qd"),
      "--algo", "GCBias", "--summary", run.file("gc_summary"), "--accum_level",
      "ALL_READS,SAMPLE,LIBRARY,READ_GROUP", "--also_ignore_duplicates", run.file("gc"),
      "--algo", "InsertSizeMetricAlgo", run.file("is"),
      "--algo", "HsMetricAlgo", "--targets_list", targets, "--baits_list", baits, run.file("hs"),
      "--algo", "BaseDistributionByCycle", run.file("bd"),
      "--algo", "QualityYield", run.file("qy")};
  args.insert(args.end(), algos.begin(), algos.end());
  run.result = runTool(KESTROVA_BINARY, args);
}

Comparison alignmentSummary() {
  Comparison c;
  c.keys = {"CATEGORY"};
  c.skip = {{"PF_MISMATCH_RATE", kConversion}, {"PF_HQ_ERROR_RATE", kConversion}, {"MEAN_READ_LENGTH", kAllReadsLength}};
  return c;
}

Comparison qualityDistribution() {
  Comparison c;
  c.keys = {"QUALITY"};
  // Picard lists the qualities of original qualities too; we list those seen.
  c.picardRowOptional = [](const MetricTable& t, std::size_t r) { return t.cell(r, "COUNT_OF_Q") == "0"; };
  return c;
}

Comparison insertSizeStats() {
  Comparison c;
  c.keys = {"PAIR_ORIENTATION"};
  c.skip = {{"MEDIAN_ABSOLUTE_DEVIATION", kTruncatedMad}};
  return c;
}

// Picard names a read group without a platform unit "unknown"; we name it by
// its ID.
Comparison gcBias(bool detail) {
  Comparison c;
  c.keys = {"ACCUMULATION_LEVEL", "READS_USED", "SAMPLE", "LIBRARY", "READ_GROUP"};
  if (detail) c.keys.push_back("GC");
  c.picardKey["READ_GROUP"] = {{"unknown", "rg2"}};
  c.picardRowOptional = [](const MetricTable& t, std::size_t r) { return t.cell(r, "WINDOWS") == "0"; };
  // GC 50 adds to the GC dropout as well as to the AT dropout: checked below.
  if (!detail) c.skip = {{"GC_DROPOUT", "the windows of GC 50 count on both sides"}};
  return c;
}

Comparison hsSummary(bool zeroCoverageTarget) {
  Comparison c;
  c.skip = {{"BAIT_SET", kBaitSetName}};
  if (zeroCoverageTarget) {
    c.skip["FOLD_80_BASE_PENALTY"] = kFold80;
    for (const char* goal : {"10X", "20X", "30X", "40X", "50X", "100X"})
      c.skip[std::string("HS_PENALTY_") + goal] = kFold80;
  }
  return c;
}

Comparison hsHistogram() {
  Comparison c;
  c.keys = {"coverage"};
  c.picardName = {{"coverage", "coverage_or_base_quality"},
                  {"count", "high_quality_coverage_count"},
                  {"baseq_count", "unfiltered_baseq_count"}};
  return c;
}

void expectTable(const OurRun& run, const std::string& ours, std::size_t ourIndex, const std::string& picardFile,
                 std::size_t picardIndex, const Comparison& how) {
  SCOPED_TRACE(ours + " table " + std::to_string(ourIndex) + " against " + picardFile);
  std::vector<MetricTable> mine = run.tables(ours);
  std::vector<MetricTable> theirs = parsePicardTables(readFile(picardFile));
  ASSERT_GT(mine.size(), ourIndex);
  ASSERT_GT(theirs.size(), picardIndex);
  EXPECT_FALSE(mine[ourIndex].rows.empty());
  EXPECT_EQ(joinLines(compareTables(mine[ourIndex], theirs[picardIndex], how)), "");
}

// Our GC dropout adds, to Picard's, how much more of the windows than of the
// reads lie at GC 50.
void expectGcDropout(const OurRun& run, const std::string& picardSummary, const std::string& picardDetail) {
  const MetricTable ours = run.tables("gc_summary").at(0);
  const MetricTable summary = parsePicardTables(readFile(picardSummary)).at(0);
  const MetricTable detail = parsePicardTables(readFile(picardDetail)).at(0);
  const char* keys[] = {"ACCUMULATION_LEVEL", "READS_USED", "SAMPLE", "LIBRARY", "READ_GROUP"};
  auto key = [&](const MetricTable& t, std::size_t r) {
    std::string k;
    for (const char* name : keys) k += t.cell(r, name) + "|";
    return k;
  };
  for (std::size_t s = 0; s < summary.rows.size(); ++s) {
    double windows = 0, reads = 0, windows50 = 0, reads50 = 0;
    for (std::size_t d = 0; d < detail.rows.size(); ++d) {
      if (key(detail, d) != key(summary, s)) continue;
      const double w = std::stod(detail.cell(d, "WINDOWS")), r = std::stod(detail.cell(d, "READ_STARTS"));
      windows += w;
      reads += r;
      if (detail.cell(d, "GC") == "50") windows50 = w, reads50 = r;
    }
    const double share50 = (windows50 / windows - reads50 / reads) * 100;
    const double expected = std::stod(summary.cell(s, "GC_DROPOUT")) + (share50 > 0 ? share50 : 0);
    std::string picardKey = key(summary, s);
    if (summary.cell(s, "READ_GROUP") == "unknown") picardKey.replace(picardKey.find("unknown"), 7, "rg2");
    bool found = false;
    for (std::size_t o = 0; o < ours.rows.size(); ++o) {
      if (key(ours, o) != picardKey) continue;
      found = true;
      EXPECT_NEAR(std::stod(ours.cell(o, "GC_DROPOUT")), expected, 2e-6) << picardKey;
    }
    EXPECT_TRUE(found) << picardKey;
  }
}

// Picard's CollectMultipleMetrics file names, by our output name and table.
struct TablePair {
  const char* ours;
  std::size_t ourIndex;
  const char* picard;
  std::size_t picardIndex;
  Comparison how;
};

std::vector<TablePair> tablePairs() {
  return {
      {"aln", 0, "alignment_summary_metrics", 0, alignmentSummary()},
      {"mq", 0, "quality_by_cycle_metrics", 0, Comparison{{"CYCLE"}, {}, {}, {}, {}}},
      {"qd", 0, "quality_distribution_metrics", 0, qualityDistribution()},
      {"is", 0, "insert_size_metrics", 0, insertSizeStats()},
      {"is", 1, "insert_size_metrics", 1, Comparison{{"insert_size"}, {}, {}, {}, {}}},
      {"bd", 0, "base_distribution_by_cycle_metrics", 0, Comparison{{"READ_END", "CYCLE"}, {}, {}, {}, {}}},
      {"qy", 0, "quality_yield_metrics", 0, Comparison{}},
  };
}

// Every table of the run against Picard's in `picard` (its file names).
void expectPicardTables(const OurRun& run, const std::string& picard, bool zeroCoverageTarget) {
  for (const TablePair& t : tablePairs())
    expectTable(run, t.ours, t.ourIndex, picard + t.picard + ".txt", t.picardIndex, t.how);
  expectTable(run, "gc", 0, picard + "gc_bias.detail_metrics.txt", 0, gcBias(true));
  expectTable(run, "gc_summary", 0, picard + "gc_bias.summary_metrics.txt", 0, gcBias(false));
  expectGcDropout(run, picard + "gc_bias.summary_metrics.txt", picard + "gc_bias.detail_metrics.txt");
  expectTable(run, "hs", 0, picard + "hs_metrics.txt", 0, hsSummary(zeroCoverageTarget));
  expectTable(run, "hs", 1, picard + "hs_metrics.txt", 1, hsHistogram());
}

}  // namespace

TEST(ReadMetricsPicardTest, FixtureTablesEqualPicards) {
  OurRun run;
  runAllMetrics(run, kData + "metrics.fa", kData + "metrics.bam", kData + "targets.interval_list",
                kData + "exome.baits.interval_list");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  expectPicardTables(run, kData + "picard/", false);
  EXPECT_EQ(run.tables("hs").at(0).cell(0, "BAIT_SET"), "exome.baits");

  // The original-quality instances count nothing: an empty header, no rows.
  for (const char* name : {"mq", "qd"}) {
    std::vector<MetricTable> tables = run.tables(name);
    ASSERT_EQ(tables.size(), 2u) << name;
    EXPECT_TRUE(tables[1].header.empty() && tables[1].rows.empty()) << name;
  }
}

// Deep, even coverage with few duplicates: the library size and every
// coverage penalty have values, and the baits stand for the targets too.
TEST(ReadMetricsPicardTest, CoveragePenaltiesEqualPicards) {
  TempDir dir("metrics_deep");
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", kData + "metrics.fa", "-i", kData + "deep.bam", "--algo",
                                           "HsMetricAlgo", "--baits_list", kData + "deep.interval_list",
                                           dir.file("hs")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<MetricTable> ours = parseOurTables(readFile(dir.file("hs")));
  const std::vector<MetricTable> theirs = parsePicardTables(readFile(kData + "picard/deep_hs_metrics.txt"));
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_GE(theirs.size(), 2u);
  EXPECT_EQ(joinLines(compareTables(ours[0], theirs[0], hsSummary(false))), "");
  EXPECT_EQ(joinLines(compareTables(ours[1], theirs[1], hsHistogram())), "");
  EXPECT_GT(std::stod(ours[0].cell(0, "HS_PENALTY_100X")), 1.0);
}

// Real reads: a NA12878 slice with QC failures, duplicates, unmapped and
// unplaced reads; one target has no reads, so the fold-80 penalties differ.
TEST(ReadMetricsPicardTest, RealReadsEqualPicards) {
  NEED_SHARED_TESTDATA();
  const std::string res = sharedTestData("gatk/src/test/resources/");
  const std::string real = kData + "real/";
  OurRun run;
  runAllMetrics(run, res + "human_g1k_v37.chr17_1Mb.fasta", res + "NA12878.chr17_69k_70k.dictFix.bam",
                real + "targets.interval_list", real + "baits.interval_list");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  expectPicardTables(run, real + "picard/", true);
}
