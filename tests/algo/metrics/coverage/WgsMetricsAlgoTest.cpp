// WgsMetricsAlgoTest.cpp: whole-genome coverage against Picard's
// CollectWgsMetrics (tables written by make_wgs_tables.sh), the same file
// whatever the threads, shards and intervals, the report's edge cases, option
// errors and a reference that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/metrics/MetricTables.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace metrictest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/metrics/";

ToolResult runWgs(const std::string& bam, const std::string& out, const std::vector<std::string>& algoOptions,
                  const std::vector<std::string>& driverOptions = {}, const std::string& ref = kData + "metrics.fa") {
  std::vector<std::string> args = {"-r", ref, "-i", bam};
  args.insert(args.end(), driverOptions.begin(), driverOptions.end());
  args.insert(args.end(), {"--algo", "WgsMetricsAlgo"});
  args.insert(args.end(), algoOptions.begin(), algoOptions.end());
  args.push_back(out);
  return runTool(KESTROVA_BINARY, args);
}

// Our tables: the first line names the command; the summary ends at an empty
// line and the histogram at the end of the file.
std::vector<MetricTable> ourTables(const std::string& path) { return parseOurTables(readFile(path)); }

// We print five significant digits, Picard six decimals.
bool closeEnough(const std::string& ours, const std::string& theirs) {
  double a, b;
  if (!parseNumber(ours, a) || !parseNumber(theirs, b)) return ours == theirs;
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 5e-7 + 5e-5 * std::fabs(b);
}

// Every summary column and every histogram row against Picard's file.
void expectPicard(const std::string& ourFile, const std::string& picardFile) {
  SCOPED_TRACE(picardFile);
  const std::vector<MetricTable> ours = ourTables(ourFile);
  const std::vector<MetricTable> theirs = parsePicardTables(readFile(picardFile));
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_EQ(theirs.size(), 2u);
  ASSERT_EQ(ours[0].rows.size(), 1u);
  for (const std::string& column : ours[0].header) {
    ASSERT_GE(theirs[0].column(column), 0) << column;
    EXPECT_PRED2(closeEnough, ours[0].cell(0, column), theirs[0].cell(0, column)) << column;
  }
  ASSERT_EQ(ours[1].rows.size(), theirs[1].rows.size());
  for (std::size_t r = 0; r < ours[1].rows.size(); ++r)
    EXPECT_EQ(joinLines(ours[1].rows[r]), joinLines(theirs[1].rows[r])) << "histogram row " << r;
}

}  // namespace

TEST(WgsMetricsAlgoTest, EqualsPicardOnTheFixtures) {
  struct Setting {
    const char* name;
    std::vector<std::string> options;
  };
  const Setting settings[] = {
      {"default", {}},
      {"unpaired", {"--include_unpaired", "true"}},
      {"cap1", {"--coverage_cap", "1"}},
      {"cap50", {"--coverage_cap=50"}},
  };
  TempDir dir("wgs_picard");
  for (const char* bam : {"metrics", "deep"})
    for (const Setting& s : settings) {
      SCOPED_TRACE(std::string(bam) + " " + s.name);
      std::vector<std::string> options = s.options;
      options.insert(options.end(), {"--base_qual_histogram", "true"});
      const std::string out = dir.file(std::string(bam) + "_" + s.name);
      ToolResult result = runWgs(kData + bam + ".bam", out, options);
      ASSERT_EQ(result.status, 0) << result.err;
      expectPicard(out, kData + "picard/wgs_" + bam + "_" + s.name + ".txt");
    }
}

TEST(WgsMetricsAlgoTest, SameFileForAnyThreadsShardsAndIntervals) {
  TempDir dir("wgs_threads");
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "1"},
      {"-t", "8"},
      {"-t", "3", "--traverse_param", "700/90"},
      {"-t", "8", "--traverse_param", "150/40"},
      {"-t", "8", "--traverse_param", "333/77", "--interval", "chr1:1-1000,chr1:1001-2555,chr1:2556-4000,chr2"},
  };
  std::string first;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string out = dir.file("wgs" + std::to_string(i));
    ToolResult result = runWgs(kData + "metrics.bam", out, {}, runs[i]);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string text = readFile(out);
    text = text.substr(text.find('\n') + 1);  // the command line differs
    if (i == 0)
      first = text;
    else
      EXPECT_SAME_TEXT(text, first);
  }
  EXPECT_EQ(first.back(), '\n');
  // The last histogram row is the cap's, with no empty line after it.
  EXPECT_EQ(first.substr(first.size() - 7), "\n250\t0\n");
}

// A reference of N only: no territory, zero statistics, but the bases of the
// reads left out are still fractions of everything excluded. With a sample
// size of 0 the sensitivity is 0 and its Phred value the rounded -0.
TEST(WgsMetricsAlgoTest, ReportEdgeCases) {
  TempDir dir("wgs_edges");
  commandOutput("python3 -c \"import sys; sys.stdout.write('>chr1\\n' + ('N' * 60 + '\\n') * 66 + 'N' * 40 + "
                "'\\n>chr2\\n' + ('N' * 60 + '\\n') * 33 + 'N' * 20 + '\\n')\" > " + dir.file("n.fa") +
                " && samtools faidx " + dir.file("n.fa"));
  ToolResult result = runWgs(kData + "metrics.bam", dir.file("n"), {}, {}, dir.file("n.fa"));
  ASSERT_EQ(result.status, 0) << result.err;
  MetricTable summary = ourTables(dir.file("n")).at(0);
  EXPECT_EQ(summary.cell(0, "GENOME_TERRITORY"), "0");
  EXPECT_EQ(summary.cell(0, "MEAN_COVERAGE"), "0");
  double mapq = 0, dupe = 0, unpaired = 0, total = 0;
  ASSERT_TRUE(parseNumber(summary.cell(0, "PCT_EXC_MAPQ"), mapq));
  ASSERT_TRUE(parseNumber(summary.cell(0, "PCT_EXC_DUPE"), dupe));
  ASSERT_TRUE(parseNumber(summary.cell(0, "PCT_EXC_UNPAIRED"), unpaired));
  ASSERT_TRUE(parseNumber(summary.cell(0, "PCT_EXC_TOTAL"), total));
  EXPECT_GT(mapq, 0);
  EXPECT_LT(mapq, 1);
  EXPECT_NEAR(mapq + dupe + unpaired, 1.0, 1e-4);
  EXPECT_EQ(summary.cell(0, "PCT_EXC_TOTAL"), "1");

  result = runWgs(kData + "metrics.bam", dir.file("s0"), {"--sample_size", "0"});
  ASSERT_EQ(result.status, 0) << result.err;
  summary = ourTables(dir.file("s0")).at(0);
  EXPECT_EQ(summary.cell(0, "HET_SNP_SENSITIVITY"), "0");
  EXPECT_EQ(summary.cell(0, "HET_SNP_Q"), "-0");
  const std::string text = readFile(dir.file("s0"));
  EXPECT_NE(text.find("\nGENOME_TERRITORY\t"), std::string::npos);
  EXPECT_NE(text.find("HET_SNP_Q\t\n"), std::string::npos);
  EXPECT_NE(text.find("\n\ncoverage\thigh_quality_coverage_count\t\n0\t"), std::string::npos);
}

TEST(WgsMetricsAlgoTest, OptionErrorsEndTheRunWithoutAFile) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {{"--coverage_cap", "0"}, "WgsMetricsAlgo: coverage_cap must be between 1 and 100000, not 0"},
      // Two histograms of one count per depth up to the cap: past it no memory would do.
      {{"--coverage_cap", "2147483647"}, "WgsMetricsAlgo: coverage_cap must be between 1 and 100000, not 2147483647"},
      {{"--include_unpaired", "yes"}, "WgsMetricsAlgo: set true or false for argument include_unpaired"},
      {{"--base_qual_histogram", "True"}, "WgsMetricsAlgo: set true or false for argument base_qual_histogram"},
      {{"--no_such"}, "WgsMetricsAlgo: invalid option?"},
  };
  TempDir dir("wgs_errors");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ToolResult result = runWgs(kData + "metrics.bam", dir.file("out"), c.options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
  ToolResult result = runTool(KESTROVA_BINARY, {"-r", kData + "metrics.fa", "-i", kData + "metrics.bam", "--algo",
                                                "WgsMetricsAlgo", dir.file("a"), dir.file("b")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("WgsMetricsAlgo: extra argument after output"), std::string::npos) << result.err;
  result = runWgs(kData + "metrics.bam", dir.file("out"), {}, {"--shard", "chr1:1-2000"});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("Algo WgsMetricsAlgo does not support sharded traversal mode"), std::string::npos)
      << result.err;
}

// A reference shorter than its index says ends the run with the reader's
// message instead of leaving depths that miss its windows.
TEST(WgsMetricsAlgoTest, UnreadableReferenceFailsTheRun) {
  TempDir dir("wgs_cut_reference");
  commandOutput("(head -c 3000 " + kData + "metrics.fa && tail -c +3001 " + kData + "metrics.fa | tr -c '\\n' '\\000') > " + dir.file("cut.fa") + " && cp " + kData +
                "metrics.fa.fai " + dir.file("cut.fa.fai"));
  ToolResult result = runWgs(kData + "metrics.bam", dir.file("out"), {}, {}, dir.file("cut.fa"));
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("WgsMetricsAlgo: cannot fetch reference of contig chr"), std::string::npos)
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST(WgsMetricsAlgoTest, CoverageAlgorithmsAreRegisteredAndListed) {
  for (const char* name : {"WgsMetricsAlgo", "CoverageMetrics"}) {
    SCOPED_TRACE(name);
    AlgoBuilder* builder = AlgoRegistry::instance().find(name);
    ASSERT_NE(builder, nullptr);
    EXPECT_TRUE(builder->isListed());
  }
}
