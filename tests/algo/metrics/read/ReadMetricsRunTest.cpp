// ReadMetricsRunTest.cpp: whole runs of the read metrics through kestrova: the
// same tables whatever the thread count, shard and window sizes or intervals
// that cover the genome; every read fed once with gapped intervals; the
// tables of an input without reads; sharded runs refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "algo/metrics/MetricTables.h"
#include "algo/metrics/MetricTestReads.h"
#include "driver/RunTool.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace metrictest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/metrics/";
const char* const kOutputs[] = {"aln", "mq", "qd", "gc", "gc_summary", "is", "hs", "bd", "qy"};

// Runs every read metric on `bam` into `dir`; returns kestrova's result.
ToolResult runAll(const TempDir& dir, const std::string& bam, const std::vector<std::string>& driverOptions) {
  std::vector<std::string> args = {"-r", kData + "metrics.fa", "-i", bam};
  args.insert(args.end(), driverOptions.begin(), driverOptions.end());
  const std::vector<std::string> algos = {
      "--algo", "AlignmentStat", dir.file("aln"),
      "--algo", "MeanQualityByCycle", dir.file("mq"),
      "--algo", "QualDistribution", dir.file("qd"),
      "--algo", "GCBias", "--summary", dir.file("gc_summary"), "--accum_level", "SAMPLE,LIBRARY,READ_GROUP",
      "--also_ignore_duplicates", dir.file("gc"),
      "--algo", "InsertSizeMetricAlgo", dir.file("is"),
      "--algo", "HsMetricAlgo", "--targets_list", kData + "targets.interval_list", "--baits_list",
      kData + "exome.baits.interval_list", dir.file("hs"),
      "--algo", "BaseDistributionByCycle", dir.file("bd"),
      "--algo", "QualityYield", dir.file("qy")};
  args.insert(args.end(), algos.begin(), algos.end());
  return runTool(KESTROVA_BINARY, args);
}

// A file without its first line, the command line.
std::string tables(const std::string& path) {
  std::string text = readFile(path);
  return text.substr(text.find('\n') + 1);
}

}  // namespace

TEST(ReadMetricsRunTest, SameTablesForAnyThreadCountShardSizeAndIntervals) {
  struct Run {
    std::vector<std::string> options;
    bool unplacedReads;  // intervals leave out the reads without coordinates
  };
  const Run runs[] = {
      {{"-t", "1"}, true},
      {{"-t", "8"}, true},
      {{"-t", "3", "--traverse_param", "700/90"}, true},
      {{"-t", "8", "--traverse_param", "150/40"}, true},
      {{"-t", "1", "--skip_no_coor"}, false},
      {{"-t", "8", "--traverse_param", "333/77", "--interval", "chr1:1-1000,chr1:1001-2555,chr1:2556-4000,chr2"},
       false},
  };
  TempDir first("metrics_runs_a"), firstPlaced("metrics_runs_b");
  for (const Run& r : runs) {
    SCOPED_TRACE(r.options.back());
    TempDir dir("metrics_run");
    ToolResult result = runAll(dir, kData + "metrics.bam", r.options);
    ASSERT_EQ(result.status, 0) << result.err;
    const TempDir& reference = r.unplacedReads ? first : firstPlaced;
    for (const char* name : kOutputs) {
      if (!std::filesystem::exists(reference.file(name))) {
        writeFile(reference.file(name), tables(dir.file(name)));
        continue;
      }
      EXPECT_SAME_TEXT(tables(dir.file(name)), readFile(reference.file(name))) << name;
    }
  }
  // The runs without the unplaced reads count fewer reads, and no more windows.
  EXPECT_NE(readFile(first.file("qy")), readFile(firstPlaced.file("qy")));
}

// Reads that start before an interval, or in the gap before it, and reach
// into it are counted once, with that interval; windows only inside them.
TEST(ReadMetricsRunTest, GappedIntervalsCountEveryReadOnceAndTheirWindowsOnly) {
  const std::string bam = kData + "metrics.bam";
  const std::string regions = "chr1:301-1000,chr1:1501-2600,chr1:2650-2700,chr2:101-900";
  TempDir dir("metrics_gaps");
  ToolResult result = runAll(dir, bam, {"-t", "4", "--traverse_param", "250/60", "--interval", regions});
  ASSERT_EQ(result.status, 0) << result.err;

  std::string spaced = regions;
  for (char& c : spaced) c = c == ',' ? ' ' : c;
  const long expected = std::stol(commandOutput("samtools view -c -M -F 0x900 '" + bam + "' " + spaced));
  const MetricTable yield = parseOurTables(readFile(dir.file("qy"))).at(0);
  EXPECT_EQ(std::stol(yield.cell(0, "TOTAL_READS")), expected);

  // Window starts inside the intervals, not at a contig's first base, whose
  // window fits the contig and holds at most four N.
  FAHandle reference(kData + "metrics.fa");
  long windows = 0;
  const struct { const char* contig; std::uint32_t start, end, length; } spans[] = {
      {"chr1", 300, 1000, 4000}, {"chr1", 1500, 2600, 4000}, {"chr1", 2649, 2700, 4000}, {"chr2", 100, 900, 2000}};
  for (const auto& s : spans) {
    std::string bases(s.length, '\0');
    reference.fetch(s.contig, 0, s.length, bases.data());
    for (std::uint32_t i = std::max(s.start, 1u); i < s.end && i + 100 < s.length; ++i)
      if (std::count(bases.begin() + i, bases.begin() + i + 100, 'N') <= 4) ++windows;
  }
  const MetricTable detail = parseOurTables(readFile(dir.file("gc"))).at(0);
  long counted = 0;
  for (std::size_t r = 0; r < detail.rows.size(); ++r)
    if (detail.cell(r, "ACCUMULATION_LEVEL") == "All Reads" && detail.cell(r, "READS_USED") == "ALL")
      counted += std::stol(detail.cell(r, "WINDOWS"));
  EXPECT_EQ(counted, windows);
}

// The tables of an input without reads, as they are written.
TEST(ReadMetricsRunTest, TablesOfAnInputWithoutReads) {
  TempDir dir("metrics_empty");
  const std::string bam = writeBam(dir, "empty", {});
  ToolResult result = runAll(dir, bam, {"-t", "2"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(tables(dir.file("aln")),
            "CATEGORY\tTOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
            "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\t"
            "PF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\t"
            "READS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\t"
            "PCT_ADAPTER\t\nUNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t"
            "0.000000\t0.000000\t0\t0.000000\t0\t0.000000\t0.000000\t0.000000\t\n\n");
  EXPECT_EQ(tables(dir.file("mq")), "CYCLE\tMEAN_QUALITY\t\n\n\n\n");
  EXPECT_EQ(tables(dir.file("qd")), "QUALITY\tCOUNT_OF_Q\t\n\n\n\n");
  EXPECT_EQ(tables(dir.file("gc")).substr(0, 19), "ACCUMULATION_LEVEL\t");
  EXPECT_EQ(tables(dir.file("gc")).find("\n\n") + 2, tables(dir.file("gc")).size());
  EXPECT_EQ(tables(dir.file("gc_summary")).find("\n\n") + 2, tables(dir.file("gc_summary")).size());
  EXPECT_EQ(tables(dir.file("is")).substr(tables(dir.file("is")).find("\n\n")), "\n\ninsert_size\n\n");
  EXPECT_EQ(tables(dir.file("bd")), "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n\n");
  EXPECT_EQ(tables(dir.file("qy")),
            "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
            "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\n\n");
  // Every real column but the design efficiency is 0; the histogram has a row
  // of zeros per depth up to the cap.
  const std::vector<MetricTable> hs = parseOurTables(readFile(dir.file("hs")));
  ASSERT_EQ(hs.size(), 2u);
  for (std::size_t c = 1; c < hs[0].header.size(); ++c) {
    const std::string& name = hs[0].header[c];
    if (name != "BAIT_DESIGN_EFFICIENCY" && name.find("TERRITORY") == std::string::npos && name != "GENOME_SIZE") {
      EXPECT_EQ(hs[0].rows[0][c], "0") << name;
    }
  }
  ASSERT_EQ(hs[1].rows.size(), 201u);
  EXPECT_EQ(joinLines(hs[1].rows.back()), "200\n0\n0\n");
}

// Tables that cannot be written fail the run, naming the file.
TEST(ReadMetricsRunTest, AFullDiskFailsTheRun) {
  ToolResult result = runTool(KESTROVA_BINARY, {"-r", kData + "metrics.fa", "-i", kData + "metrics.bam", "--algo",
                                                "QualityYield", "/dev/full"});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("QualityYield: Failed to close file /dev/full: No space left on device"), std::string::npos)
      << result.err;
}

// A reference damaged past its first bytes fails the run (while reading
// the windows, or the target bases at start-up), and no table file is left
// that could pass for a result.
TEST(ReadMetricsRunTest, UnreadableReferenceFailsTheRunAndLeavesNoTables) {
  TempDir dir("metrics_cut_reference");
  commandOutput("(head -c 3000 " + kData + "metrics.fa && tail -c +3001 " + kData + "metrics.fa | tr -c '\\n' '\\000') > " + dir.file("cut.fa") + " && cp " + kData +
               "metrics.fa.fai " + dir.file("cut.fa.fai"));
  ToolResult result = runTool(KESTROVA_BINARY, {"-r", dir.file("cut.fa"), "-i", kData + "metrics.bam", "--algo",
                                                "AlignmentStat", dir.file("aln"), "--algo", "GCBias", "--summary",
                                                dir.file("gc_summary"), dir.file("gc"), "--algo", "HsMetricAlgo",
                                                "--targets_list", kData + "targets.interval_list", "--baits_list",
                                                kData + "exome.baits.interval_list", dir.file("hs")});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("cannot fetch ref in contig chr"), std::string::npos) << result.err;
  for (const char* name : {"aln", "gc", "gc_summary", "hs"}) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;

  // An option error of a later algorithm removes what the earlier ones opened.
  result = runTool(KESTROVA_BINARY, {"-r", kData + "metrics.fa", "-i", kData + "metrics.bam", "--algo", "AlignmentStat",
                                     dir.file("aln"), "--algo", "QualityYield", "--no_such_option", dir.file("qy")});
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("aln")));
}

TEST(ReadMetricsRunTest, ShardedRunsAreRefused) {
  TempDir dir("metrics_sharded");
  ToolResult result = runTool(KESTROVA_BINARY, {"-r", kData + "metrics.fa", "-i", kData + "metrics.bam", "--shard",
                                                "chr1:1-2000", "--algo", "QualityYield", dir.file("qy")});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("Algo QualityYield does not support sharded traversal mode"), std::string::npos)
      << result.err;
}
