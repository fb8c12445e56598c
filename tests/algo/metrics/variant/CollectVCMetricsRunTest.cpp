// CollectVCMetricsRunTest.cpp: whole runs of the variant-calling metrics
// through kestrova: both tables against Picard 2.27's
// CollectVariantCallingMetrics on the fixture and on real calls (the tables
// of tests/data/algo/metrics/vc/make_fixture.sh); the same tables for any
// thread count, shard and window size or covering intervals; known sites
// found across windows and shards; records counted once, where they start;
// sites-only and empty files; sharded runs and unwritable files refused,
// leaving no tables behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "algo/metrics/MetricTables.h"
#include "algo/metrics/variant/CollectVCMetrics.h"
#include "algo/metrics/variant/VcMetricFiles.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;
using namespace metrictest;
using vctest::fixture;

namespace {

// Runs the algorithm on `calls` and `dbsnp` with the output prefix dir/out.
ToolResult runVc(const TempDir& dir, const std::string& calls, const std::string& dbsnp,
                 const std::vector<std::string>& driverOptions = {}, const std::string& reference = vctest::reference()) {
  std::vector<std::string> args = {"-r", reference};
  args.insert(args.end(), driverOptions.begin(), driverOptions.end());
  for (const char* w : {"--algo", "CollectVCMetrics", "--vcf"}) args.push_back(w);
  args.insert(args.end(), {calls, "--dbsnp", dbsnp, dir.file("out")});
  return runTool(KESTROVA_BINARY, args);
}

std::string summaryPath(const TempDir& dir) { return dir.file("out.variant_calling_summary_metrics"); }
std::string detailPath(const TempDir& dir) { return dir.file("out.variant_calling_detail_metrics"); }

// Both files without their first line, the command line.
std::string tables(const TempDir& dir) {
  std::string text;
  for (const std::string& path : {summaryPath(dir), detailPath(dir)}) {
    const std::string all = readFile(path);
    text += all.substr(all.find('\n') + 1);
  }
  return text;
}

MetricTable summaryTable(const TempDir& dir) { return parseOurTables(readFile(summaryPath(dir))).at(0); }

// Picard writes "?" for a ratio without a denominator, where we write 0.
MetricTable picardTable(const std::string& path) {
  MetricTable table = parsePicardTables(readFile(path)).at(0);
  for (auto& row : table.rows)
    for (std::string& cell : row)
      if (cell == "?") cell.clear();  // compareTables takes an empty cell for our 0
  return table;
}

void expectPicardTables(const TempDir& dir, const std::string& picardPrefix) {
  const MetricTable summary = summaryTable(dir);
  const MetricTable detail = parseOurTables(readFile(detailPath(dir))).at(0);
  ASSERT_EQ(summary.rows.size(), 1u);
  EXPECT_EQ(joinLines(compareTables(summary, picardTable(picardPrefix + "variant_calling_summary_metrics.txt"), {})),
            "");
  Comparison bySample;
  bySample.keys = {"SAMPLE_ALIAS"};
  const MetricTable theirs = picardTable(picardPrefix + "variant_calling_detail_metrics.txt");
  EXPECT_EQ(detail.rows.size(), theirs.rows.size());
  EXPECT_EQ(joinLines(compareTables(detail, theirs, bySample)), "");
}

}  // namespace

// Every kind of record the metrics tell apart, known and novel, passing and
// failing, with het, hom-var, no-call, phased and haploid genotypes. Records
// we count otherwise on purpose are left out of the fixture (see
// CollectVCMetricsTest.CountingOneRecord); ratios without a denominator,
// which Picard leaves unknown, are ours 0 (picardTable).
TEST(CollectVCMetricsRunTest, FixtureTablesEqualPicards) {
  TempDir dir("vcm_picard");
  ToolResult r = runVc(dir, fixture("calls.vcf.gz"), fixture("dbsnp.vcf.gz"));
  ASSERT_EQ(r.status, 0) << r.err;
  expectPicardTables(dir, fixture("picard/fixture."));
  EXPECT_EQ(summaryTable(dir).cell(0, "TOTAL_SNPS"), "182");
}

// freebayes' calls on its tiny chr22 slice, with the GIAB truth of that slice
// standing for dbSNP (prepared as make_fixture.sh prepares it for Picard).
TEST(CollectVCMetricsRunTest, RealCallsEqualPicards) {
  NEED_SHARED_TESTDATA();
  const std::string fb = sharedTestData("freebayes/test/");
  TempDir dir("vcm_real");
  const std::string calls = dir.file("freebayes.vcf.gz"), truth = dir.file("giab.vcf.gz");
  commandOutput("bgzip -c '" + fb + "regression_baseline/tiny_chr22_full.vcf' > '" + calls + "' && sed '1a " +
                "##contig=<ID=q,length=12356>' '" + fb + "tiny/NA12878.chr22.tiny.giab.vcf' | bgzip -c > '" + truth +
                "' && tabix -p vcf '" + calls + "' && tabix -p vcf '" + truth + "'");
  ToolResult r = runVc(dir, calls, truth, {"-t", "2"}, fb + "tiny/q.fa");
  ASSERT_EQ(r.status, 0) << r.err;
  expectPicardTables(dir, fixture("picard/freebayes."));
}

TEST(CollectVCMetricsRunTest, SameTablesForAnyThreadCountShardSizeAndIntervals) {
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "1"},
      {"-t", "8"},
      {"-t", "3", "--traverse_param", "3000/250"},
      {"-t", "8", "--traverse_param", "700/90"},
      {"-t", "8", "--traverse_param", "1111/1111", "--interval",
       "chr1:1-20000,chr1:20001-31000,chr1:31001-60000,chr2,chr3:1-12345,chr3:12346-25000,chr4"},
      // With a read metric the run has a shard of unplaced reads, which holds no calls.
      {"-t", "4", "-i", std::string(KESTROVA_TEST_DATA) + "/readdata/bam/short.bam", "--algo", "QualityYield",
       "/dev/null"},
  };
  std::string first;
  for (const auto& options : runs) {
    SCOPED_TRACE(options[1] + " " + options.back());
    TempDir dir("vcm_runs");
    ToolResult r = runVc(dir, fixture("calls.vcf.gz"), fixture("dbsnp.vcf.gz"), options);
    ASSERT_EQ(r.status, 0) << r.err;
    if (first.empty())
      first = tables(dir);
    else
      EXPECT_SAME_TEXT(tables(dir), first);
  }
}

// A call is known when dbSNP has a pure SNP at its place, or, for an indel,
// a pure indel there or one starting before that still covers it, also
// when that one lies in an earlier window or shard.
TEST(CollectVCMetricsRunTest, KnownSitesAcrossWindowsAndShards) {
  TempDir dir("vcm_known");
  const std::string het = "\tGT\t0/1";
  auto rec = [&](int pos, const std::string& ref, const std::string& alt) {
    return "chr1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\tPASS\t.";
  };
  const std::string calls = vctest::indexedVcf(
      dir, "calls", {"S1"},
      {rec(1000, "A", "G") + het,      // a SNP there: known
       rec(2000, "A", "G") + het,      // an MNP there: novel
       rec(3000, "A", "G") + het,      // a mixed record there: novel
       rec(4000, "A", "G") + het,      // a deletion covering it: novel
       rec(5000, "AT", "A") + het,     // a deletion from 4998 covering it: known
       rec(6000, "AT", "A") + het,     // a deletion from 5997 ending before it: novel
       rec(7000, "A", "AT") + het,     // a SNP there: novel
       rec(8000, "A", "AT") + het,     // an insertion there: known
       rec(9000, "A", "G") + het,      // an insertion and a SNP there: known
       rec(30005, "AT", "A") + het,    // a deletion from 29950, in the shard before: known
       rec(30500, "A", "AC") + het});  // a deletion from 29950 ending before it: novel
  const std::string dbsnp = vctest::indexedVcf(
      dir, "dbsnp", {},
      {rec(1000, "A", "C"), rec(2000, "AC", "GT"), rec(3000, "A", "C,AT"), rec(3998, "ATTTT", "A"),
       rec(4998, "ATTT", "A"), rec(5997, "ATT", "A"), rec(7000, "A", "C"), rec(8000, "A", "AG"), rec(9000, "A", "AG"),
       rec(9000, "A", "T"), rec(29950, "A" + std::string(99, 'C'), "A")});
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"-t", "1"}, {"-t", "4", "--traverse_param", "30000/70"}}) {
    SCOPED_TRACE(options.back());
    ToolResult r = runVc(dir, calls, dbsnp, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const MetricTable s = summaryTable(dir);
    EXPECT_EQ(s.cell(0, "TOTAL_SNPS"), "5");
    EXPECT_EQ(s.cell(0, "NUM_IN_DB_SNP"), "2");
    EXPECT_EQ(s.cell(0, "TOTAL_INDELS"), "6");
    EXPECT_EQ(s.cell(0, "NUM_IN_DB_SNP_INDELS"), "3");
  }
}

// Records count once, in the window where they start: not in the gap before
// an interval even when they reach into it, nor on contigs the reference
// lacks.
TEST(CollectVCMetricsRunTest, RecordsCountWhereTheyStart) {
  TempDir dir("vcm_intervals");
  auto rec = [](const char* contig, int pos, const std::string& ref, const std::string& alt) {
    return std::string(contig) + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\tPASS\t.\tGT\t0/1";
  };
  const std::string longDeletion = "A" + std::string(300, 'C');
  const std::string calls = vctest::indexedVcf(
      dir, "calls", {"S1"},
      {rec("chr1", 990, longDeletion, "A"), rec("chr1", 1001, "A", "G"), rec("chr1", 1500, longDeletion, "A"),
       rec("chr1", 2000, "A", "G"), rec("chr1", 2001, "A", "G"), rec("chr2", 1, "A", "G"),
       rec("chrX", 1200, "A", "G")});
  const std::string dbsnp = vctest::indexedVcf(dir, "dbsnp", {}, {});
  struct Case {
    std::vector<std::string> options;
    const char *snps, *indels;
  };
  const Case cases[] = {
      {{"-t", "3", "--traverse_param", "400/50"}, "4", "2"},
      {{"-t", "3", "--traverse_param", "400/50", "--interval", "chr1:1001-2000"}, "2", "1"},
      {{"-t", "2", "--interval", "chr1:1-1000,chr1:1002-2000,chr2:2-100"}, "1", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    ToolResult r = runVc(dir, calls, dbsnp, c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summaryTable(dir).cell(0, "TOTAL_SNPS"), c.snps);
    EXPECT_EQ(summaryTable(dir).cell(0, "TOTAL_INDELS"), c.indels);
  }
}

// Sites-only calls count in the summary and leave the detail table empty; a
// file without records gives zeros, and a row for every sample.
TEST(CollectVCMetricsRunTest, SitesOnlyAndEmptyCalls) {
  TempDir dir("vcm_sites");
  const std::string dbsnp = vctest::indexedVcf(dir, "dbsnp", {}, {"chr2\t50\t.\tC\tT\t.\t.\t."});
  const std::string sites = vctest::indexedVcf(
      dir, "sites", {},
      {"chr2\t50\t.\tC\tT\t50\tPASS\t.", "chr2\t60\t.\tC\tA\t50\t.\t.", "chr2\t70\t.\tC\tCA\t50\tLowQual\t."});
  ToolResult r = runVc(dir, sites, dbsnp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tables(dir), std::string(CollectVCMetrics::kSummaryHeader) + "\n" +
                             "2\t1\t1\t0\t0.5\t0\t0\t0\t0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\n\n" +
                             CollectVCMetrics::kDetailHeader + "\n\n");

  const std::string empty = vctest::indexedVcf(dir, "empty", {"A", "B"}, {});
  r = runVc(dir, empty, dbsnp, {"-t", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string zeros = "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\n";
  EXPECT_EQ(tables(dir), std::string(CollectVCMetrics::kSummaryHeader) + "\n" + zeros + "\n" +
                             CollectVCMetrics::kDetailHeader + "\nA\t0\t" + zeros + "B\t0\t" + zeros + "\n");
}

// A refused run leaves no table file that could pass for a result.
TEST(CollectVCMetricsRunTest, ShardedRunsAreRefused) {
  TempDir dir("vcm_sharded");
  ToolResult r = runVc(dir, fixture("calls.vcf.gz"), fixture("dbsnp.vcf.gz"), {"--shard", "chr1:1-2000"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Algo CollectVCMetrics does not support sharded traversal mode"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(summaryPath(dir)));
  EXPECT_FALSE(fs::exists(detailPath(dir)));
}

// Tables that cannot be written fail the run, naming the file.
TEST(CollectVCMetricsRunTest, AFullDiskFailsTheRun) {
  TempDir dir("vcm_full");
  fs::create_symlink("/dev/full", summaryPath(dir));
  ToolResult r = runVc(dir, fixture("calls.vcf.gz"), fixture("dbsnp.vcf.gz"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("CollectVCMetrics: Failed to close file " + summaryPath(dir) + ": No space left on device"),
            std::string::npos)
      << r.err;
}
