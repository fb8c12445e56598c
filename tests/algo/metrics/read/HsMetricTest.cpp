// HsMetricTest.cpp: the hybrid-selection metric: intervals near a read, the
// bases an overlapping mate takes away, saturating depths, the library size,
// the bait-set name, and the accounting of every kind of read in one run.
#include "algo/metrics/read/HsMetricAlgo.h"

#include <gtest/gtest.h>

#include "algo/metrics/MetricTables.h"
#include "algo/metrics/MetricTestReads.h"
#include "driver/RunTool.h"

using namespace metrictest;

namespace {

std::vector<NamedInterval> intervals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> spans) {
  std::vector<NamedInterval> v;
  for (const auto& [start, end] : spans) v.push_back({"chr1", start, end, 0, ""});
  return v;
}

std::string hits(const std::vector<const NamedInterval*>& found) {
  std::string s;
  for (const NamedInterval* i : found) s += std::to_string(i->start) + " ";
  return s;
}

}  // namespace

TEST(HsMetricTest, IntervalsWithinThePaddingOfARead) {
  const std::vector<NamedInterval> baits = intervals({{100, 200}, {300, 400}, {1000, 1100}});
  std::vector<const NamedInterval*> found;
  std::int32_t cursor = 0;
  TargetMetric::collectOverlaps(150, 160, baits, cursor, 0, found);
  EXPECT_EQ(hits(found), "100 ");
  TargetMetric::collectOverlaps(240, 260, baits, cursor, 250, found);
  EXPECT_EQ(hits(found), "100 300 ");
  // A gap of 249 bases after a bait is near it, one of 250 is not.
  TargetMetric::collectOverlaps(1349, 1360, baits, cursor, 250, found);
  EXPECT_EQ(hits(found), "1000 ");
  TargetMetric::collectOverlaps(1350, 1360, baits, cursor, 250, found);
  EXPECT_EQ(hits(found), "");
  EXPECT_EQ(cursor, 2);  // the baits that end, padded, before the read lie behind for good
  TargetMetric::collectOverlaps(1351, 1360, baits, cursor, 250, found);
  EXPECT_EQ(cursor, 3);
}

TEST(HsMetricTest, OverlappingBasesAreTheClippedReadsFromItsMatesStart) {
  struct Case {
    const char* what;
    ReadSpec read;
    std::int32_t expected;
  };
  const std::uint16_t first = 0x1 | 0x20 | 0x40, second = 0x1 | 0x20 | 0x80;
  const Case cases[] = {
      {"mate inside", {.cigar = "76M", .pos = 930, .flag = first, .mateTid = 0, .matePos = 950}, 56},
      {"insertion after the mate's start", {.cigar = "40M5I31M", .pos = 930, .flag = first, .mateTid = 0, .matePos = 935}, 71},
      {"insertion before it", {.cigar = "10M5I61M", .pos = 930, .flag = first, .mateTid = 0, .matePos = 950}, 51},
      {"deletion after it", {.cigar = "10M5D66M", .pos = 930, .flag = first, .mateTid = 0, .matePos = 935}, 71},
      {"same start, first of pair", {.cigar = "76M", .pos = 930, .flag = first, .mateTid = 0, .matePos = 930}, 0},
      {"same start, second of pair", {.cigar = "76M", .pos = 930, .flag = second, .mateTid = 0, .matePos = 930}, 76},
      {"mate before", {.cigar = "76M", .pos = 930, .flag = first, .mateTid = 0, .matePos = 900}, 0},
      {"mate past the end", {.cigar = "76M", .pos = 930, .flag = first, .mateTid = 0, .matePos = 1006}, 0},
      {"mate on another contig", {.cigar = "76M", .pos = 930, .flag = first, .mateTid = 1, .matePos = 950}, 0},
      {"mate unmapped", {.cigar = "76M", .pos = 930, .flag = first | 0x8, .mateTid = 0, .matePos = 950}, 0},
      {"unpaired", {.cigar = "76M", .pos = 930, .mateTid = 0, .matePos = 950}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = makeRead(c.read);
    EXPECT_EQ(countOverlappingBases(*read), c.expected);
  }
}

TEST(HsMetricTest, DepthsSaturateWhenMerged) {
  HsMetricOptions options;
  BaitSetInfo info;
  TargetMap targets = {{"chr1", intervals({{100, 103}})}};
  HsMetric a(&options, &info, &targets, 1, &targets, 1), b(&options, &info, &targets, 1, &targets, 1);
  const NamedInterval* t = &targets["chr1"][0];
  a.depth[t] = {32000, 5, 0};
  b.depth[t] = {1000, 5, 0};
  a.merge(b);
  EXPECT_EQ(a.depth[t], (std::vector<std::int16_t>{32767, 10, 0}));
  HsMetric other(&options, &info, &targets, 1, &targets, 1);
  other.depth[t] = {1, 2};
  EXPECT_THROW(a.merge(other), std::runtime_error);
}

TEST(HsMetricTest, DepthDumpListsCoveredTargets) {
  HsMetricOptions options;
  BaitSetInfo info;
  TargetMap targets = {{"chr2", intervals({{100, 103}, {200, 202}})}};
  HsMetric m(&options, &info, &targets, 2, &targets, 2);
  m.totalReads = 1;
  m.depth[&targets["chr2"][0]] = {3, 0, 1};
  m.depth[&targets["chr2"][1]] = {0, 0};
  ::setenv("debugDump", "", 1);
  testing::internal::CaptureStderr();
  m.finalize();
  const std::string dump = testing::internal::GetCapturedStderr();
  ::unsetenv("debugDump");
  EXPECT_EQ(dump, "chr2:101-103:4:3, 0, 1\n");
  EXPECT_DOUBLE_EQ(m.zeroCvgTargetsPct, 0.5);
}

TEST(HsMetricTest, LibrarySizeAndBaitSetName) {
  EXPECT_EQ(estimateLibrarySize(1000, 900), 4660);
  EXPECT_EQ(estimateLibrarySize(5000, 1000), 1007);
  EXPECT_EQ(estimateLibrarySize(100, 100), 0);  // no duplicates: nothing to estimate from
  EXPECT_EQ(estimateLibrarySize(0, 0), 0);

  // The file name without its extension; dots in directories do not count.
  EXPECT_EQ(HsMetricAlgo::baitSetName("/panels/exome.baits.interval_list"), "exome.baits");
  EXPECT_EQ(HsMetricAlgo::baitSetName("data.1/baits"), "baits");
  EXPECT_EQ(HsMetricAlgo::baitSetName("baits.interval_list"), "baits");
  EXPECT_EQ(HsMetricAlgo::baitSetName("baits"), "baits");
}

// One read of each kind over a target that is also the bait, chr1
// [1000, 1100), with a depth cap of 50.
TEST(HsMetricTest, EveryKindOfReadCountedOnceForOneReason) {
  TempDir dir("metrics_hs");
  const std::string list = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:4000\n@SQ\tSN:chr2\tLN:2000\nchr1\t1001\t1100\t+\tt\n";
  const std::string targets = dir.write("t.interval_list", list);
  const std::string q = "?";  // quality 30
  auto rep = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<std::string> records = {
      "ontarget\t0\tchr1\t1001\t60\t50M\t*\t0\t0\t" + rep("A", 50) + "\t" + rep(q, 50),
      "near\t0\tchr1\t1350\t60\t20M\t*\t0\t0\t" + rep("A", 20) + "\t" + rep(q, 20),
      "off\t0\tchr1\t1351\t60\t20M\t*\t0\t0\t" + rep("A", 20) + "\t" + rep(q, 20),
      // qualities 2, 10 and 60: excluded twice for quality, then on target
      "quals\t0\tchr1\t1051\t60\t30M\t*\t0\t0\t" + rep("A", 30) + "\t" + rep("#", 10) + rep("+", 10) + rep("]", 10),
      "noquals\t0\tchr1\t1061\t60\t20M\t*\t0\t0\t" + rep("A", 20) + "\t*",
      "lowmapq\t0\tchr1\t1001\t10\t20M\t*\t0\t0\t" + rep("A", 20) + "\t" + rep(q, 20),
      "dup\t1024\tchr1\t1001\t60\t20M\t*\t0\t0\t" + rep("A", 20) + "\t" + rep(q, 20),
      "same\t99\tchr1\t1021\t60\t30M\t=\t1021\t30\t" + rep("A", 30) + "\t" + rep(q, 30),
      "same\t147\tchr1\t1021\t60\t30M\t=\t1021\t-30\t" + rep("A", 30) + "\t" + rep(q, 30),
      "chimeric\t97\tchr1\t1031\t60\t20M\tchr2\t1040\t0\t" + rep("A", 20) + "\t" + rep(q, 20),
      "chimeric\t145\tchr2\t1040\t60\t20M\tchr1\t1031\t0\t" + rep("A", 20) + "\t" + rep(q, 20),
  };
  const std::string bam = writeBam(dir, "hs", records);
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", fixtureReference(), "-i", bam, "--algo", "HsMetricAlgo",
                                           "--targets_list", targets, "--coverage_cap", "50", dir.file("hs")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<MetricTable> t = parseOurTables(readFile(dir.file("hs")));
  ASSERT_EQ(t.size(), 2u);
  auto value = [&](const char* column) { return std::stod(t[0].cell(0, column)); };
  const double aligned = 280;
  EXPECT_EQ(value("PF_BASES_ALIGNED"), aligned);
  EXPECT_EQ(value("ON_BAIT_BASES"), 220);
  EXPECT_EQ(value("NEAR_BAIT_BASES"), 20);
  EXPECT_EQ(value("OFF_BAIT_BASES"), 40);
  // The whole target-quality read, the first of the pair that starts together,
  // and the chimeric read whose mate lies on chr2 (not clipped).
  EXPECT_EQ(value("ON_TARGET_BASES"), 50 + 10 + 30 + 20);
  EXPECT_NEAR(value("PCT_EXC_DUPE"), 20 / aligned, 1e-6);
  EXPECT_NEAR(value("PCT_EXC_MAPQ"), 20 / aligned, 1e-6);
  EXPECT_NEAR(value("PCT_EXC_BASEQ"), 40 / aligned, 1e-6);
  EXPECT_NEAR(value("PCT_EXC_OVERLAP"), 30 / aligned, 1e-6);
  EXPECT_NEAR(value("PCT_EXC_OFF_TARGET"), 60 / aligned, 1e-6);
  // Qualities of target bases, up to the cap: 10 of quality 10, 100 of 30;
  // the 10 of quality 60 lie past the table (but were counted).
  ASSERT_EQ(t[1].rows.size(), 51u);
  std::uint64_t coverage = 0;
  for (std::size_t i = 0; i < t[1].rows.size(); ++i) {
    coverage += std::stoul(t[1].cell(i, "count"));
    const std::string baseq = t[1].cell(i, "baseq_count");
    EXPECT_EQ(baseq, i == 10 ? "10" : i == 30 ? "100" : "0") << i;
  }
  EXPECT_EQ(coverage, 100u);
}
