// CoverageMetricsTest.cpp: the depth bins; per-locus depths against samtools
// depth (totals and per read group, with the filters, deletions and
// overlapping mates); the worked cases of the summary; the same files
// whatever the threads, shards and intervals; option errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/MetricTables.h"
#include "algo/metrics/coverage/DepthBins.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace metrictest;

namespace {

// Ends in a slash, so fixture names are appended directly.
const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/metrics/";

// Driver options go before --algo, the algorithm's own after it, and the output path comes last.
// The exit status and error text are returned unchecked, so that tests of failing runs can use the
// same helper; callers that need the tables must assert status 0 first.
ToolResult runCoverage(const std::string& bam, const std::string& out, const std::vector<std::string>& algoOptions,
                       const std::vector<std::string>& driverOptions = {},
                       const std::string& ref = kData + "metrics.fa") {
  std::vector<std::string> args = {"-r", ref, "-i", bam};
  args.insert(args.end(), driverOptions.begin(), driverOptions.end());
  args.insert(args.end(), {"--algo", "CoverageMetrics"});
  args.insert(args.end(), algoOptions.begin(), algoOptions.end());
  args.push_back(out);
  return runTool(KESTROVA_BINARY, args);
}

// The reference bases by "contig:position" (1-based).
std::map<std::string, char> referenceBases(const std::string& fasta) {
  std::map<std::string, char> bases;
  std::ifstream in(fasta);
  std::string line, contig;
  int pos = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '>') {
      // The name ends at the first space or tab. With neither, npos - 1 is still a huge count, so
      // substr takes the rest of the line.
      contig = line.substr(1, line.find_first_of(" \t") - 1);
      pos = 0;
      continue;
    }
    // `pos` runs on across wrapped sequence lines and is raised before use, so the first base of a
    // contig is 1, as in the loci of the tables.
    for (char c : line) bases[contig + ":" + std::to_string(++pos)] = c;
  }
  return bases;
}

// Lower-case bases count too; N and the other ambiguity codes do not.
bool isAcgt(char c) { return std::string("ACGTacgt").find(c) != std::string::npos; }

// Column `column` of our per-locus table by locus.
std::map<std::string, std::string> ourColumn(const std::string& path, const std::string& column) {
  std::map<std::string, std::string> values;
  std::vector<std::string> lines = splitLines(readFile(path));
  std::vector<std::string> header = splitTabs(lines.at(0));
  std::size_t c = 0;
  while (c < header.size() && header[c] != column) ++c;
  // A missing column leaves c at header.size(). EXPECT does not stop the function, so the loop
  // below guards its access and stores empty depths instead of reading past the row.
  EXPECT_LT(c, header.size()) << column;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::string> f = splitTabs(lines[i]);
    values[f[0]] = c < f.size() ? f[c] : "";
  }
  return values;
}

// samtools depth's third column by locus.
std::map<std::string, std::string> samtoolsDepth(const std::string& options) {
  std::map<std::string, std::string> values;
  std::istringstream in(commandOutput("samtools depth " + options));
  // Reads three words at a time, which fits the three columns samtools prints for a single BAM; a
  // second input would add a column and shift the parse. Depths stay text and are compared as
  // text.
  for (std::string contig, pos, depth; in >> contig >> pos >> depth;) values[contig + ":" + pos] = depth;
  return values;
}

// Every ACGT locus is ours, with samtools' depth, and no other locus is.
void expectSameDepths(const std::map<std::string, std::string>& ours, const std::map<std::string, std::string>& theirs,
                      const std::map<std::string, char>& ref) {
  // The loop runs over the peer's loci, so it finds depths that are missing or different on our
  // side but not extra loci of ours. The size check after it closes that gap.
  int compared = 0, differences = 0;
  for (const auto& [locus, depth] : theirs) {
    auto base = ref.find(locus);
    ASSERT_NE(base, ref.end()) << locus;
    auto mine = ours.find(locus);
    if (!isAcgt(base->second)) {
      EXPECT_EQ(mine, ours.end()) << locus << " has reference base " << base->second;
      continue;
    }
    ++compared;
    if (mine == ours.end() || mine->second != depth) {
      // Ten loci are printed at most, but the count goes on, so the final check shows how many
      // differ.
      if (++differences <= 10)
        ADD_FAILURE() << locus << ": ours " << (mine == ours.end() ? "none" : mine->second) << ", samtools " << depth;
    }
  }
  EXPECT_EQ(differences, 0);
  // With no differences, each compared locus was found in our table; equal sizes then mean that
  // our table holds no further locus. The peer must therefore list zero-depth loci as well.
  EXPECT_EQ(static_cast<std::size_t>(compared), ours.size());
  // The two contigs have 6000 positions together. This keeps an empty or badly parsed pair of
  // tables from passing as equal.
  EXPECT_GT(compared, 5000);
}

// The fixture without its few short fragments, which we trim and samtools
// does not; with the whole contigs as regions.
struct LongFragments {
  // `dir` is declared before `bam` and `bed` because members are initialised in declaration order
  // and both paths are made from it.
  TempDir dir{"coverage_long"};
  std::string bam = dir.file("long.bam"), bed = dir.file("all.bed");
  LongFragments() {
    // The template length is negative for one mate of a pair, hence the test on both sides.
    // Lengths from 1 to 100 either way are dropped; 0, which SAM uses when no length is known,
    // stays.
    commandOutput("samtools view -b -e 'tlen > 100 || tlen < -100 || tlen == 0' -o " + bam + " " + kData +
                  "metrics.bam && samtools index " + bam);
    // BED starts at 0 and excludes the end, so these are positions 1-4000 and 1-2000. The
    // temporary stream closes at the end of the statement, so the file is complete before samtools
    // reads it.
    std::ofstream(bed) << "chr1\t0\t4000\nchr2\t0\t2000\n";
  }
};

}  // namespace

// Builds each set of bins and checks its edges, then looks depths up at both ends of each bin. Bin
// j holds the depths from edges[j] up to, but not including, edges[j + 1], and the last bin has no
// upper end. Bad ranges and bin counts must throw with the tool's name in the message.
TEST(CoverageMetricsTest, DepthBinEdges) {
  struct Case {
    const char* what;
    int low, high, bins;
    DepthBins::Scale scale;
    std::vector<std::int32_t> edges;  // empty: only the size is checked
    std::size_t size;
  };
  using S = DepthBins::Scale;
  // A low above 0 adds a bin from 0 for the depths below it, and a last bin starts at high: 10
  // bins over 1..500 give 10 + 2 = 12. With low 0 the first extra bin falls away, giving 11.
  // Linear 10..20 by 4 steps by 2.5, and the halves 12.5 and 17.5 become the even 12 and 18.
  const Case cases[] = {
      {"log 1..500 by 10", 1, 500, 10, S::kLog, {0, 1, 2, 3, 4, 7, 13, 23, 42, 78, 145, 500}, 12},
      {"log 1..1000 by 20", 1, 1000, 20, S::kLog,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 23, 32, 45, 64, 90, 126, 178, 251, 355, 501, 1000}, 22},
      {"log defaults: unit bins", 1, 500, 499, S::kLog, {}, 501},
      {"linear 0..100 by 10", 0, 100, 10, S::kLinear, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 11},
      {"linear 10..20 by 4", 10, 20, 4, S::kLinear, {0, 10, 12, 15, 18, 20}, 6},
      // Finer than whole depths: one bin per depth.
      {"linear 0..5 by 50", 0, 5, 50, S::kLinear, {0, 1, 2, 3, 4, 5}, 6},
      {"log 1..10 by 100", 1, 10, 100, S::kLog, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DepthBins b;
    b.build("CoverageMetrics", c.low, c.high, c.bins, c.scale);
    if (!c.edges.empty()) {
      EXPECT_EQ(b.edges(), c.edges);
    }
    ASSERT_EQ(b.size(), c.size);
    // Stops one short of the last bin, which has no next edge to test. The lower edge and the
    // depth just below the next edge must both fall in bin j, which pins an off-by-one at either
    // end.
    for (std::size_t j = 0; j + 1 < b.size(); ++j) {
      EXPECT_EQ(b.binOf(b.edges()[j]), static_cast<int>(j));
      EXPECT_EQ(b.binOf(b.edges()[j + 1] - 1), static_cast<int>(j));
    }
    // Depths outside the range are clamped, not refused: negative ones go to bin 0, and those at
    // or above high go to the last bin.
    EXPECT_EQ(b.binOf(-3), 0);
    EXPECT_EQ(b.binOf(c.high), static_cast<int>(b.size()) - 1);
    EXPECT_EQ(b.binOf(c.high + 1000), static_cast<int>(b.size()) - 1);
  }
  struct Bad {
    int low, high, bins;
    const char* message;
  };
  // These are built on the log scale, where 0 to 1 is refused with the same message as 50 to 50,
  // although 1 is above 0.
  const Bad bad[] = {
      {-1, 500, 10, "CoverageMetrics: histogram_low should not be negative"},
      {50, 50, 10, "CoverageMetrics: histogram_high should be above histogram_low"},
      {0, 1, 10, "CoverageMetrics: histogram_high should be above histogram_low"},
      {1, 500, 0, "CoverageMetrics: histogram_bin_count should be in 1..32767"},
      {1, 500, 40000, "CoverageMetrics: histogram_bin_count should be in 1..32767"},
  };
  for (const Bad& b : bad) {
    DepthBins bins;
    try {
      bins.build("CoverageMetrics", b.low, b.high, b.bins, S::kLog);
      // Reached when build returns normally, which is the failure here; the message names the
      // case.
      ADD_FAILURE() << b.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

TEST(CoverageMetricsTest, TotalDepthEqualsSamtoolsDepth) {
  LongFragments f;
  const auto ref = referenceBases(kData + "metrics.fa");
  struct Case {
    std::vector<std::string> ours;
    std::string samtools;
  };
  // -a makes samtools print loci of depth 0, which our table has too; without it the size check
  // would fail. In samtools depth, -q is the base quality and -Q the mapping quality. -J counts
  // deletions, and -s counts overlapping mates once.
  const Case cases[] = {
      {{}, "-a -Q 0 -q 0"},
      {{"--min_base_qual", "20", "--min_map_qual", "20"}, "-a -q 20 -Q 20"},
      {{"--include_del"}, "-a -J"},
      {{"--count_type", "1"}, "-a -s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samtools);
    const std::string out = f.dir.file("depth");
    ToolResult result = runCoverage(f.bam, out, c.ours);
    // Ends the test with the tool's error text, since there may be no table to read after a failed
    // run.
    ASSERT_EQ(result.status, 0) << result.err;
    expectSameDepths(ourColumn(out, "Total_Depth"), samtoolsDepth(c.samtools + " -b " + f.bed + " " + f.bam), ref);
  }
}

// A second peer for the totals: bedtools counts every alignment it is given,
// so it gets the reads samtools' default filter keeps (no unmapped,
// secondary, QC-failed or duplicate reads); -split leaves out deletions and
// skips as our default count does.
TEST(CoverageMetricsTest, TotalDepthEqualsBedtoolsGenomecov) {
  LongFragments f;
  const std::string kept = f.dir.file("kept.bam"), out = f.dir.file("depth");
  // 0x704 is 0x4 + 0x100 + 0x200 + 0x400: unmapped, secondary, QC-failed and duplicate.
  commandOutput("samtools view -b -F 0x704 -o " + kept + " " + f.bam);
  ToolResult result = runCoverage(f.bam, out, {});
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, std::string> theirs;
  // -d prints each position of the contigs, 1-based and with zeros, so the keys match ours and no
  // region file is needed.
  std::istringstream in(commandOutput("bedtools genomecov -d -split -ibam " + kept));
  for (std::string contig, pos, depth; in >> contig >> pos >> depth;) theirs[contig + ":" + pos] = depth;
  expectSameDepths(ourColumn(out, "Total_Depth"), theirs, referenceBases(kData + "metrics.fa"));
}

TEST(CoverageMetricsTest, GroupDepthsEqualSamtoolsOnEachReadGroup) {
  LongFragments f;
  const auto ref = referenceBases(kData + "metrics.fa");
  const std::string out = f.dir.file("depth");
  // The two partitions are separate options, while the comma joins sample and library into one. As
  // each library here has a single read group, one BAM per read group checks a column of either
  // partition.
  ToolResult result = runCoverage(f.bam, out, {"--partition", "readgroup", "--partition", "sample,library"});
  ASSERT_EQ(result.status, 0) << result.err;
  // rg1 and rg2 are s1's libraries lib1 and lib2; rg3 is s2's lib3.
  const std::pair<const char*, const char*> groups[] = {
      {"rg1", "s1_rg_rg1_Depth"}, {"rg2", "s1_rg_rg2_Depth"}, {"rg3", "s2_rg_rg3_Depth"},
      {"rg1", "s1_lb_lib1_Depth"}, {"rg2", "s1_lb_lib2_Depth"}, {"rg3", "s2_lb_lib3_Depth"}};
  for (const auto& [rg, column] : groups) {
    SCOPED_TRACE(column);
    const std::string part = f.dir.file(std::string(rg) + ".bam");
    commandOutput("samtools view -b -r " + std::string(rg) + " -o " + part + " " + f.bam + " && samtools index " + part);
    expectSameDepths(ourColumn(out, column), samtoolsDepth("-a -b " + f.bed + " " + part), ref);
  }
  const std::string header = splitLines(readFile(out)).at(0);
  // Pins the column order: the total, one average per partition in the order given, then the group
  // columns of each partition in that same order.
  EXPECT_EQ(header,
            "Locus\tTotal_Depth\treadgroup_Average_Depth\tsample_library_Average_Depth\ts1_rg_rg1_Depth\t"
            "s1_rg_rg2_Depth\ts2_rg_rg3_Depth\ts1_lb_lib1_Depth\ts1_lb_lib2_Depth\ts2_lb_lib3_Depth");
}

// Depths 10, 20, 30, 40 at four loci: the quartiles are the edges above the
// bins holding them; depths 10 and 20: half the loci reach 15.
TEST(CoverageMetricsTest, SummaryWorkedCases) {
  TempDir dir("coverage_worked");
  std::ofstream(dir.file("ref.fa")) << ">c\nACGTACGT\n";
  commandOutput("samtools faidx " + dir.file("ref.fa"));
  auto makeBam = [&](const std::string& name, const std::vector<int>& depths) {
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:8\n@RG\tID:r\tSM:S1\n";
    // Depth is made from one-base reads: depths[i] of them at position i + 1, each matching the
    // reference base. They are written by position, so the file is already in coordinate order and
    // can be indexed without a sort.
    for (std::size_t i = 0; i < depths.size(); ++i)
      for (int k = 0; k < depths[i]; ++k)
        sam << "q" << i << "_" << k << "\t0\tc\t" << i + 1 << "\t60\t1M\t*\t0\t0\t" << "ACGT"[i % 4] << "\tI\tRG:Z:r\n";
    std::ofstream(dir.file(name + ".sam")) << sam.str();
    commandOutput("samtools view -b -o " + dir.file(name + ".bam") + " " + dir.file(name + ".sam") +
                  " && samtools index " + dir.file(name + ".bam"));
    return dir.file(name + ".bam");
  };
  const std::string four = makeBam("four", {10, 20, 30, 40});
  // Only the covered loci, through an interval.
  ToolResult result = runCoverage(four, dir.file("four"), {}, {"--interval", "c:1-4"}, dir.file("ref.fa"));
  ASSERT_EQ(result.status, 0) << result.err;
  // Without --interval the four uncovered loci would count and the mean would be 100 / 8 = 12.5,
  // not 25. Each depth has its own bin by default, so the bin holding 10 ends at 11, the first
  // quartile; 20 and 30 give 21 and 31. Three of four loci reach 15: 75.0.
  EXPECT_EQ(readFile(dir.file("four.sample_summary")),
            "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3\t%_bases_above_15\n"
            "S1\t100\t25.00\t11\t21\t31\t75.0\n"
            "Total\t100\t25.00\tN/A\tN/A\tN/A\n");
  const std::string two = makeBam("two", {10, 20});
  result = runCoverage(two, dir.file("two"), {"--cov_thresh", "15", "--cov_thresh", "20"}, {"--interval", "c:1-2"},
                       dir.file("ref.fa"));
  ASSERT_EQ(result.status, 0) << result.err;
  // Both Q1 and the median fall in the bin of depth 10 and give 11; Q3 falls in that of 20 and
  // gives 21. The second 50.0 shows that a depth equal to the threshold of 20 counts as reaching
  // it.
  EXPECT_EQ(splitLines(readFile(dir.file("two.sample_summary"))).at(1), "S1\t30\t15.00\t11\t11\t21\t50.0\t50.0");
  EXPECT_EQ(splitLines(readFile(dir.file("two"))).at(1), "c:1\t10\t10.00\t10");
  // The contig range is the whole contig, its loci those of the interval.
  EXPECT_EQ(splitLines(readFile(dir.file("two.sample_interval_summary"))).at(1),
            "c:1-8\t30\t15.00\t30\t15.00\t11\t11\t21\t50.0\t50.0");
}

TEST(CoverageMetricsTest, SameFilesForAnyThreadsShardsAndIntervals) {
  // The first run is the reference for the others. The last cuts chr1 into three intervals that
  // meet without gap or overlap, and takes chr2 whole, so it covers the same loci as a run without
  // intervals.
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "1"},
      {"-t", "8"},
      {"-t", "3", "--traverse_param", "700/90"},
      {"-t", "8", "--traverse_param", "150/40"},
      {"-t", "8", "--traverse_param", "333/77", "--interval", "chr1:1-1000,chr1:1001-2555,chr1:2556-4000,chr2"},
  };
  // The empty suffix is the per-locus table, written at the output path itself.
  const char* const suffixes[] = {"", ".sample_library_summary", ".sample_library_statistics",
                                  ".sample_library_cumulative_coverage_counts",
                                  ".sample_library_cumulative_coverage_proportions",
                                  ".sample_library_interval_summary", ".sample_library_interval_statistics",
                                  ".readgroup_summary", ".readgroup_interval_summary"};
  TempDir dir("coverage_threads");
  std::map<std::string, std::string> first;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string out = dir.file("d" + std::to_string(i));
    ToolResult result = runCoverage(kData + "metrics.bam", out,
                                    {"--partition", "sample,library", "--partition", "readgroup", "--print_base_counts",
                                     "--include_del", "--count_type", "2"},
                                    runs[i]);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* suffix : suffixes) {
      ASSERT_TRUE(std::filesystem::exists(out + suffix)) << suffix;
      const std::string text = readFile(out + suffix);
      if (i == 0)
        first[suffix] = text;
      else
        EXPECT_SAME_TEXT(text, first[suffix]) << suffix;
    }
  }
  // One interval-summary row per contig, the intervals of chr1 together.
  std::vector<std::string> rows = splitLines(first[".readgroup_interval_summary"]);
  // A header and one row for each of the two contigs; asserted first because the rows are indexed
  // next.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[1].substr(0, 11), "chr1:1-4000");
  EXPECT_EQ(rows[2].substr(0, 11), "chr2:1-2000");
}

TEST(CoverageMetricsTest, OptionErrorsEndTheRunWithoutATable) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Names are case-sensitive, so Sample and Log are unknown. A histogram_high of 0 lies within the
  // allowed 0 to 10000000 and is refused later, when compared with histogram_low; hence its
  // different message.
  const Case cases[] = {
      {{"--partition", "Sample"}, "CoverageMetrics: unknown partition Sample"},
      {{"--partition", "readgroup,sample"},
       "CoverageMetrics: unsupported partition readgroup,sample, readgroup cannot combine with the others"},
      {{"--histogram_scale", "Log"}, "CoverageMetrics: unknown histogram_scale Log"},
      {{"--histogram_low", "-2"}, "CoverageMetrics: histogram_low val -2 is not an integer >= 0"},
      {{"--histogram_high", "0"}, "CoverageMetrics: histogram_high should be above histogram_low"},
      {{"--histogram_high", "2147483647"},
       "CoverageMetrics: histogram_high val 2147483647 is out of range [0, 10000000]"},
      {{"--histogram_bin_count", "0"}, "CoverageMetrics: histogram_bin_count val 0 is out of range [1, 32767]"},
      {{"--gene_list", "/no/such/file"}, "CoverageMetrics: failed to load /no/such/file"},
      {{"--no_such"}, "CoverageMetrics: unknown option"},
  };
  TempDir dir("coverage_errors");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ToolResult result = runCoverage(kData + "metrics.bam", dir.file("out"), c.options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The cases share one output path, so a table left by one of them would also fail those after
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
  // These are driver modes that the algorithm refuses; --shard takes a region, so one is added to
  // reach that refusal instead of an argument error.
  for (const char* mode : {"--shard", "--passthru"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> driver = {mode};
    if (std::string(mode) == "--shard") driver.push_back("chr1:1-2000");
    ToolResult result = runCoverage(kData + "metrics.bam", dir.file("out"), {}, driver);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("Algo CoverageMetrics does not support"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
}

// A reference shorter than its index says ends the run instead of leaving a
// per-locus table that misses its windows.
TEST(CoverageMetricsTest, UnreadableReferenceFailsTheRun) {
  TempDir dir("coverage_cut_reference");
  // The first 3000 bytes are copied and each later byte except the line breaks becomes NUL. Size
  // and line layout stay the same, so the offsets in the copied index still fit and the run gets
  // as far as fetching bases.
  commandOutput("(head -c 3000 " + kData + "metrics.fa && tail -c +3001 " + kData + "metrics.fa | tr -c '\\n' '\\000') > " + dir.file("cut.fa") + " && cp " + kData +
                "metrics.fa.fai " + dir.file("cut.fa.fai"));
  ToolResult result = runCoverage(kData + "metrics.bam", dir.file("out"), {}, {}, dir.file("cut.fa"));
  EXPECT_NE(result.status, 0);
  // The text stops at "chr" so that a failure on either contig matches; which one is reported
  // first is left open.
  EXPECT_NE(result.err.find("CoverageMetrics: cannot fetch reference of contig chr"), std::string::npos)
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

// An independent recomputation of every partition table from the per-locus
// table (coverage_tables_check.py), with two partitions, two thresholds and
// a gene table: genes on chr1, one on a contig the run never sees.
TEST(CoverageMetricsTest, PartitionTablesRecomputedFromTheLoci) {
  TempDir dir("coverage_recompute");
  std::ofstream(dir.file("genes.txt"))
      << "585\tNM_1\tchr1\t+\t50\t800\t120\t700\t2\t100,550,\t200,700,\t0\tG1\tcmpl\tcmpl\t0,1,\n"
      << "585\tNM_2\tchr1\t-\t1000\t3000\t1100\t2900\t1\t1000,\t3000,\t0\tG2\tcmpl\tincmpl\t0,\n"
      << "585\tNM_3\tchr1\t-\t1000\t3000\t1100\t2900\t1\t1000,\t3000,\t0\tG1\tcmpl\tcmpl\t0,\n"
      << "585\tNM_4\tchr9\t+\t10\t90\t20\t80\t1\t10,\t90,\t0\tG9\tcmpl\tcmpl\t0,\n";
  const std::string out = dir.file("d");
  // Two thresholds and two partitions in one run; the thresholds must agree with the "1,3" handed
  // to the script below. Four threads and small shards make the tables depend on merging.
  ToolResult result = runCoverage(kData + "metrics.bam", out,
                                  {"--partition", "sample,library", "--partition", "readgroup", "--cov_thresh", "1",
                                   "--cov_thresh", "3", "--gene_list", dir.file("genes.txt")},
                                  {"-t", "4", "--traverse_param", "500/50"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string script =
      std::string(KESTROVA_TEST_DATA) + "/../algo/metrics/coverage/coverage_tables_check.py";
  for (const char* partition : {"sample_library", "readgroup"}) {
    SCOPED_TRACE(partition);
    // The script gets the output path as a prefix, the partition as spelled in the file names
    // (sample_library, not sample,library), the thresholds, the genes and the contig lengths.
    CommandResult check = runCommand(std::string(KESTROVA_PYTHON) + " " + script + " " + out + " " + partition + " 1,3 " +
                                     dir.file("genes.txt") + " " + kData + "metrics.fa.fai");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "ok\n");
  }
  const std::vector<std::string> genes = splitLines(readFile(out + ".readgroup_gene_summary"));
  // Four transcripts give three gene rows, because NM_1 and NM_3 share the name G1. G9, on a
  // contig absent from the data, still gets a row, with total 0 and mean 0.00.
  ASSERT_EQ(genes.size(), 5u);  // header, UNKNOWN, G1, G2, G9
  EXPECT_EQ(genes[4].substr(0, 12), "G9\t0\t0.00\t0\t");
}

// A fragment of 80 bases read 100 bases from each end: each mate counts only
// the fragment's bases, which both cover; count_type 1 counts them once,
// count_type 2 once where the mates agree and not at all where they do not.
TEST(CoverageMetricsTest, ShortInsertTrimAndOverlappingMates) {
  TempDir dir("coverage_short_insert");
  std::string ref;
  // A fixed formula makes a varied sequence that is the same in each run.
  for (int i = 0; i < 300; ++i) ref += "ACGGTCAT"[(i * 7 + i / 5) % 8];
  std::ofstream(dir.file("ref.fa")) << ">c\n" << ref << "\n";
  commandOutput("samtools faidx " + dir.file("ref.fa"));
  std::string reverse = ref.substr(80, 100);
  // The read starts at offset 80, so its base 70 lies on offset 150, which is position 151 in the
  // table. The new base is chosen to differ from the old one whatever that was.
  reverse[70] = reverse[70] == 'A' ? 'C' : 'A';  // reference position 150
  const std::string quals(100, 'I');
  // Flags 147 and 99 are the reverse second and forward first mate of a proper pair. They align to
  // 81-180 and 101-200, and the fragment is the shared 101-180, 80 bases long as the template
  // length says. The mate starting at 81 comes first to keep the coordinate order.
  std::ofstream(dir.file("p.sam")) << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:300\n@RG\tID:r\tSM:S\n"
                                   << "p\t147\tc\t81\t60\t100M\t=\t101\t-80\t" << reverse << "\t" << quals << "\tRG:Z:r\n"
                                   << "p\t99\tc\t101\t60\t100M\t=\t81\t80\t" << ref.substr(100, 100) << "\t" << quals
                                   << "\tRG:Z:r\n";
  commandOutput("samtools view -b -o " + dir.file("p.bam") + " " + dir.file("p.sam") + " && samtools index " +
                dir.file("p.bam"));
  struct Case {
    const char* countType;
    int inside, atMismatch;
  };
  for (const Case& c : {Case{"0", 2, 2}, Case{"1", 1, 1}, Case{"2", 1, 0}}) {
    SCOPED_TRACE(c.countType);
    ToolResult result = runCoverage(dir.file("p.bam"), dir.file("d"), {"--count_type", c.countType}, {},
                                    dir.file("ref.fa"));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto depth = ourColumn(dir.file("d"), "Total_Depth");
    for (int pos = 1; pos <= 300; ++pos) {
      // Position 151 is tested first because it also lies inside the fragment. Positions 81-100
      // and 181-200 are covered by one mate each but lie outside the fragment, so 0 is expected
      // there.
      const int want = pos == 151 ? c.atMismatch : pos > 100 && pos <= 180 ? c.inside : 0;
      // Each reference base here is A, C, G or T, so uncovered positions have a line as well; at()
      // throws if one is missing.
      ASSERT_EQ(depth.at("c:" + std::to_string(pos)), std::to_string(want)) << pos;
    }
  }
}

// Loci whose reference base is not A, C, G or T have no line unless
// include_ref_N asks for them.
TEST(CoverageMetricsTest, ReferenceNLociOnlyWithIncludeRefN) {
  TempDir dir("coverage_ref_n");
  // Positions 3, 4 and 5 are N, n and R, which covers both cases of N and another ambiguity code.
  // The single read spans all eight, so a locus is left out because of its reference base and not
  // for lack of depth.
  std::ofstream(dir.file("ref.fa")) << ">c\nACNnRCGT\n";
  commandOutput("samtools faidx " + dir.file("ref.fa"));
  std::ofstream(dir.file("r.sam")) << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:8\n@RG\tID:r\tSM:S\n"
                                   << "q\t0\tc\t1\t60\t8M\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:r\n";
  commandOutput("samtools view -b -o " + dir.file("r.bam") + " " + dir.file("r.sam") + " && samtools index " +
                dir.file("r.bam"));
  ToolResult result = runCoverage(dir.file("r.bam"), dir.file("d"), {}, {}, dir.file("ref.fa"));
  ASSERT_EQ(result.status, 0) << result.err;
  auto depth = ourColumn(dir.file("d"), "Total_Depth");
  // Comparing whole maps also proves that positions 3 to 5 are absent, not present with depth 0.
  EXPECT_EQ(depth, (std::map<std::string, std::string>{
                       {"c:1", "1"}, {"c:2", "1"}, {"c:6", "1"}, {"c:7", "1"}, {"c:8", "1"}}));
  result = runCoverage(dir.file("r.bam"), dir.file("d"), {"--include_ref_N"}, {}, dir.file("ref.fa"));
  ASSERT_EQ(result.status, 0) << result.err;
  depth = ourColumn(dir.file("d"), "Total_Depth");
  // The option brings back R as well as N: all eight loci are listed, and position 4, the
  // lower-case n, has the read's depth.
  EXPECT_EQ(depth.size(), 8u);
  EXPECT_EQ(depth["c:4"], "1");
}

// Tables left longer by an earlier run are replaced whole, like fresh ones.
TEST(CoverageMetricsTest, LongerOldTablesAreReplacedWhole) {
  TempDir dir("coverage_overwrite");
  // If a run wrote over the old bytes without cutting the file, the remaining x's would follow the
  // new table and the comparison would fail.
  const std::string junk(200000, 'x');
  std::ofstream(dir.file("old")) << junk;
  std::ofstream(dir.file("old.sample_summary")) << junk;
  ASSERT_EQ(runCoverage(kData + "metrics.bam", dir.file("old"), {}).status, 0);
  ASSERT_EQ(runCoverage(kData + "metrics.bam", dir.file("fresh"), {}).status, 0);
  for (const char* suffix : {"", ".sample_summary"}) {
    SCOPED_TRACE(suffix);
    EXPECT_SAME_TEXT(readFile(dir.file("old") + suffix), readFile(dir.file("fresh") + suffix));
  }
}
