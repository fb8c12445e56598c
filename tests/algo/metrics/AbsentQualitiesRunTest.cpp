// AbsentQualitiesRunTest.cpp: reads stored without base qualities (QUAL "*")
// in the metrics: the quality tables leave them out and the run counts them;
// quality thresholds weigh them at the stated quality, Phred 30.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "readdata/reads/Read.h"
#include "testutil/FileText.h"
#include "testutil/QualityRewrite.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/metrics/";

// A file without its first line, the command line.
std::string tables(const std::string& path) {
  std::string text = readFile(path);
  return text.substr(text.find('\n') + 1);
}

ToolResult runMetrics(const TempDir& dir, const std::string& bam, const std::vector<std::string>& segments) {
  std::vector<std::string> args = {"-t", "2", "-r", kData + "metrics.fa", "-i", bam};
  args.insert(args.end(), segments.begin(), segments.end());
  return runTool(KESTROVA_BINARY, args);
}

}  // namespace

// Every read of the input reaches these metrics; none of its bases has a
// measured quality to count.
TEST(MetricsAbsentQualitiesRunTest, QualityTablesCountTheReadsTheyLeaveOut) {
  TempDir dir("metrics_absent_quals");
  const std::string bam = rewriteQualities(kData + "metrics.bam", dir.file("absent.bam"), -1);
  const ToolResult r = runMetrics(dir, bam,
                                  {"--algo", "QualDistribution", dir.file("qd"), "--algo", "MeanQualityByCycle",
                                   dir.file("mq"), "--algo", "QualityYield", dir.file("qy"), "--algo",
                                   "AlignmentStat", dir.file("aln"), "--algo", "InsertSizeMetricAlgo", dir.file("is")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string reads = commandOutput("samtools view -c '" + bam + "' | tr -d '\\n'");
  for (const char* algo : {"QualDistribution", "MeanQualityByCycle", "QualityYield", "AlignmentStat"}) {
    SCOPED_TRACE(algo);
    EXPECT_NE(r.err.find(std::string(algo) + ": " + reads +
                         " reads without base qualities (QUAL \"*\") are left out of the quality counts"),
              std::string::npos)
        << r.err;
  }
  // A metric that reads no quality leaves nothing out and says nothing.
  EXPECT_EQ(r.err.find("InsertSizeMetricAlgo: "), std::string::npos) << r.err;
  EXPECT_EQ(tables(dir.file("qd")), "QUALITY\tCOUNT_OF_Q\t\n\n\n\n");
}

// Quality thresholds take such bases as of the stated quality: the same
// tables as for the reads given every quality 30. (Before, CoverageMetrics's
// maximum of 127 dropped them all.) HsMetricAlgo is left out: it counts such
// bases as excluded for their quality, as its own test states.
TEST(MetricsAbsentQualitiesRunTest, QualityThresholdsWeighTheStatedQuality) {
  TempDir dir("metrics_stated_quals");
  const std::string absent = rewriteQualities(kData + "metrics.bam", dir.file("absent.bam"), -1);
  const std::string stated = rewriteQualities(kData + "metrics.bam", dir.file("stated.bam"), kAbsentQualPhred);
  const char* const outputs[] = {"wgs", "cov", "cov.sample_summary"};
  for (const std::string& which : {std::string("absent"), std::string("stated")}) {
    const ToolResult r = runMetrics(
        dir, which == "absent" ? absent : stated,
        {"--algo", "WgsMetricsAlgo", dir.file(which + ".wgs"), "--algo", "CoverageMetrics", "--min_base_qual", "20",
         dir.file(which + ".cov")});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const char* out : outputs) {
    SCOPED_TRACE(out);
    EXPECT_SAME_TEXT(tables(dir.file(std::string("absent.") + out)), tables(dir.file(std::string("stated.") + out)));
  }
}

// WgsMetricsAlgo's base-quality histogram is a table of measured qualities:
// it leaves such reads out and says how many (before, it counted each of
// their bases at Q30, silently). The het-SNP sensitivity still weighs them
// at the stated quality, so the summary row is that of the stated run.
TEST(MetricsAbsentQualitiesRunTest, WgsBaseQualityHistogramLeavesThemOut) {
  TempDir dir("metrics_wgs_absent_quals");
  const std::string absent = rewriteQualities(kData + "metrics.bam", dir.file("absent.bam"), -1);
  const std::string stated = rewriteQualities(kData + "metrics.bam", dir.file("stated.bam"), kAbsentQualPhred);
  std::string errors[2];
  for (int i = 0; i < 2; ++i) {
    const ToolResult r = runMetrics(dir, i == 0 ? absent : stated,
                                    {"--algo", "WgsMetricsAlgo", "--base_qual_histogram", "true",
                                     dir.file(i == 0 ? "absent.wgs" : "stated.wgs")});
    ASSERT_EQ(r.status, 0) << r.err;
    errors[i] = r.err;
  }
  // The reads whose bases the histogram would take: mapped, paired with the
  // mate mapped, MAPQ 20 or more, neither duplicate nor QC-failed.
  const std::string reads = commandOutput("samtools view -c -q 20 -f 1 -F 0x70C '" + absent + "' | tr -d '\\n'");
  EXPECT_NE(errors[0].find("WgsMetricsAlgo: " + reads +
                           " reads without base qualities (QUAL \"*\") are left out of the base-quality histogram"),
            std::string::npos)
      << errors[0];
  EXPECT_EQ(errors[1].find("base-quality histogram"), std::string::npos) << errors[1];

  // The summary table and the histogram's header, then per depth: depth,
  // high-quality count, base-quality count.
  auto split = [](const std::string& text, std::string& summary, std::string& depths, std::string& quals) {
    std::istringstream in(text);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
      if (n < 4) {
        summary += line + "\n";
        continue;
      }
      const std::size_t tab = line.rfind('\t');
      depths += line.substr(0, tab) + "\n";
      quals += line.substr(tab + 1) + "\n";
    }
  };
  std::string summary[2], depths[2], quals[2];
  split(tables(dir.file("absent.wgs")), summary[0], depths[0], quals[0]);
  split(tables(dir.file("stated.wgs")), summary[1], depths[1], quals[1]);
  EXPECT_SAME_TEXT(summary[0], summary[1]);
  EXPECT_SAME_TEXT(depths[0], depths[1]);
  std::string none;  // a count of 0 at every depth
  for (std::size_t i = std::count(quals[0].begin(), quals[0].end(), '\n'); i-- > 0;) none += "0\n";
  EXPECT_SAME_TEXT(quals[0], none);
  EXPECT_NE(quals[1], quals[0]);  // the stated run measures Q30 everywhere
}
