// GCBiasTest.cpp: the pieces of the GC-bias metric: window GC values and
// their sliding count, mismatches with indels, the accumulation levels, the
// values derived per level, and a read whose window lies past its window's
// reads.
#include "algo/metrics/read/GCBias/GCBias.h"

#include <gtest/gtest.h>

#include <random>

#include "algo/metrics/MetricTables.h"
#include "algo/metrics/MetricTestReads.h"
#include "driver/RunTool.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"

using namespace metrictest;

TEST(GCBiasTest, WindowGCSlidesAndRefusesWindowsOfFiveN) {
  std::mt19937 rng(5);
  std::string ref;
  for (int i = 0; i < 400; ++i) ref += "ACGTN"[rng() % (i % 97 < 20 ? 5 : 4)];
  WindowGCState sliding;
  for (std::uint32_t i = 0; i + 100 <= ref.size(); ++i) {
    WindowGCState fresh;
    const std::int32_t slid = windowGC(ref, 0, i, i + 100, sliding);
    ASSERT_EQ(slid, windowGC(ref, 0, i, i + 100, fresh)) << i;
    const std::string w = ref.substr(i, 100);
    const auto n = std::count(w.begin(), w.end(), 'N');
    const auto gc = std::count(w.begin(), w.end(), 'G') + std::count(w.begin(), w.end(), 'C');
    ASSERT_EQ(slid, n > 4 ? -1 : static_cast<std::int32_t>(gc)) << i;
  }
  // The reference string may start anywhere on the contig; zero bytes (bases
  // not fetched) count as neither GC nor N.
  WindowGCState state;
  EXPECT_EQ(windowGC(std::string(50, '\0') + std::string(50, 'G'), 1000, 1000, 1100, state), 50);
}

TEST(GCBiasTest, MismatchesCountInsertedAndDeletedBases) {
  const std::string ref = "ACGTACGTACGTACGTACGTACGTACGTAC";  // from position 100
  struct Case {
    const char* cigar;
    const char* seq;
    std::uint32_t refLength;  // of ref that is handed over
    std::int32_t expected;
  };
  const Case cases[] = {
      {"10M", "ACGTACGTAC", 30, 0},
      {"10M", "ACTTACGTAA", 30, 2},
      {"2S4M2I4M3D4M", "TTACGTGGACGTTACG", 30, 2 + 3},
      {"4M2D4M", "ACGTGTAC", 30, 2},
      {"10M", "TTTTTTTTTT", 5, 4},  // only where the reference reaches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    auto read = makeRead({.cigar = c.cigar, .seq = c.seq, .pos = 100});
    EXPECT_EQ(countMismatchesWithInsDel(*read, ref.substr(0, c.refLength), 100), c.expected);
  }
  // A read without stored bases has nothing to compare.
  auto empty = makeRead({.cigar = "", .seq = "", .pos = 100});
  EXPECT_EQ(countMismatchesWithInsDel(*empty, ref, 100), 0);
}

TEST(GCBiasTest, LevelsInHeaderOrderWithTheirUniqueTwins) {
  auto input = BAMHandle::open(std::string(KESTROVA_TEST_DATA) + "/algo/metrics/metrics.bam", nullptr, true);
  ReadCache cache({input.get()}, {});
  std::vector<GCBiasLevel> levels;
  GCBias::buildLevels({"READ_GROUP", "SAMPLE", "bogus"}, true, cache.headerSet(), levels);
  std::string names;
  for (const GCBiasLevel& l : levels) names += l.level + ":" + l.value + (l.unique ? "+" : "") + " ";
  // rg1 (s1, pu1), rg2 (s1, no platform unit: its ID), rg3 (s2, pu3).
  EXPECT_EQ(names,
            "ALL_READS:All Reads ALL_READS:All Reads+ SAMPLE:s1 SAMPLE:s1+ SAMPLE:s2 SAMPLE:s2+ "
            "READ_GROUP:pu1 READ_GROUP:pu1+ READ_GROUP:rg2 READ_GROUP:rg2+ READ_GROUP:pu3 READ_GROUP:pu3+ ");
  GCBias::buildLevels({"LIBRARY"}, false, cache.headerSet(), levels);
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[0].value, "All Reads");
  EXPECT_EQ(levels[3].value, "lib3");
}

TEST(GCBiasTest, DerivedValuesOfALevel) {
  std::vector<GCBiasLevel> levels = {{"ALL_READS", false, "All Reads"}, {"ALL_READS", true, "All Reads"}};
  GCBiasOptions options;
  options.levels = &levels;
  GCBiasMetric m(&options);
  GCBiasCounts& c = m.counts()[0];
  c.windows[30] = 300, c.readStarts[30] = 4, c.bases[30] = 1000, c.mismatches[30] = 1;
  c.windows[50] = 600, c.readStarts[50] = 3;
  c.windows[60] = 100, c.readStarts[60] = 3;
  c.readStarts[0] = 2;  // reads at a GC without windows: no row, but in the mean
  m.finalize();
  m.finalize();  // a second finalize changes nothing
  ASSERT_EQ(c.rows.size(), 3u);
  const double mean = 12.0 / 1000;
  EXPECT_EQ(c.rows[0].meanBaseQuality, 30);  // one mismatch in 1000 bases
  EXPECT_EQ(c.rows[1].meanBaseQuality, 0);   // no mismatch at all
  EXPECT_DOUBLE_EQ(c.rows[2].normalizedCoverage, 3.0 / 100 / mean);
  EXPECT_DOUBLE_EQ(c.rows[2].errorBarWidth, std::sqrt(3.0) / 100 / mean);
  // GC 50 holds 60% of the windows and 25% of the reads: both dropouts get
  // the difference; GC 30 holds more of the reads than of the windows.
  EXPECT_NEAR(c.atDropout, 35.0, 1e-9);
  EXPECT_NEAR(c.gcDropout, 35.0, 1e-9);
  EXPECT_DOUBLE_EQ(c.gcNc[0], 0);  // no windows below GC 20
  EXPECT_DOUBLE_EQ(c.gcNc[2], 3.0 / (600 * mean));

  // The level without read starts has no rows in either table.
  std::vector<std::vector<std::string>> rows;
  m.lines(rows);
  EXPECT_EQ(rows.at(0).size(), 3u);
  std::vector<std::string> summary;
  m.summaryLines(summary);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].substr(0, 32), "All Reads\tALL\t100\t0\t0\t35.000000\t");
}

// A forward read that aligns only to the last base of a window, with no read
// of that window ending later, is counted at the window one base on, which
// lies past every read of its window.
TEST(GCBiasTest, ReadsWhoseWindowLiesBeyondTheWindowsReads) {
  TempDir dir("metrics_gc_edge");
  const std::string bam = writeBam(dir, "edge", {"edge\t0\tchr1\t1000\t60\t1M\t*\t0\t0\tA\tI"});
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", fixtureReference(), "-i", bam, "--traverse_param", "1000000/1000",
                                           "--algo", "GCBias", "--summary", dir.file("s"), dir.file("d")});
  ASSERT_EQ(r.status, 0) << r.err;
  const MetricTable detail = parseOurTables(readFile(dir.file("d"))).at(0);
  std::int64_t starts = 0;
  for (std::size_t i = 0; i < detail.rows.size(); ++i) {
    const std::int64_t s = std::stol(detail.cell(i, "READ_STARTS"));
    starts += s;
    if (s) {
      EXPECT_EQ(detail.cell(i, "GC"), "54");  // the window [1000, 1100) of the soft-masked stretch
    }
  }
  EXPECT_EQ(starts, 1);
}
