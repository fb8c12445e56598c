// DedupMetricsTest.cpp: the optical-duplicate histogram, the library-size
// estimate, the metrics file in its full and partial forms, partial files
// read back, and the files refused.
#include "algo/dedup/DedupMetrics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

using C = LibraryCounters;

LibraryCounters counts(std::initializer_list<std::pair<C::Name, std::int64_t>> values) {
  LibraryCounters c;
  for (auto [name, n] : values) c.add(name, n);
  return c;
}

// The table row of a library and the lines after it, without the command line.
std::string written(const DedupMetrics& m, bool partial = false) {
  TempDir dir("dedup_metrics");
  m.write(dir.file("m.txt"), partial, "kestrova --algo Dedup");
  return readFile(dir.file("m.txt"));
}

}  // namespace

TEST(DedupMetricsTest, HistogramBinsGrowAndMerge) {
  Histogram a = DedupMetrics::newHistogram(), b = DedupMetrics::newHistogram();
  for (double v : {1.0, 2.0, 2.0, 5.0, 0.5}) a.add(v);
  EXPECT_EQ(a.bins(), (std::vector<std::int32_t>{2, 2, 0, 0, 1}));
  EXPECT_EQ(a.maxSeen(), 5.0);
  b.add(7);
  b += a;
  EXPECT_EQ(b.bins(), (std::vector<std::int32_t>{2, 2, 0, 0, 1, 0, 1}));
  EXPECT_EQ(b.maxSeen(), 7.0);
  b.reset();
  EXPECT_TRUE(b.bins().empty());
  EXPECT_EQ(b.maxSeen(), 1.0);
}

TEST(DedupMetricsTest, LibrarySizeEstimate) {
  // Picard's MarkDuplicates says 327 for the simulated fixture (527 pairs
  // without optical duplicates, 262 unique): the root is 327.538, which it
  // truncates and we round.
  EXPECT_EQ(DedupMetrics::estimateLibrarySize(527, 262), 328);
  EXPECT_EQ(DedupMetrics::estimateLibrarySize(1000000, 900000), 4660793);
  // Nothing to estimate: no pairs, no duplicate pair, or every pair a
  // duplicate (the equation has no root then; the run goes on).
  for (auto [n, c] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {100, 100}, {100, 120}, {100, 0}, {100, -3}})
    EXPECT_EQ(DedupMetrics::estimateLibrarySize(n, c), 0) << n << " " << c;
  // exp(-1 / r) underflows, or f(hi) rounds to 0: no bracket.
  for (auto [n, c] : {std::pair<std::int64_t, std::int64_t>{1000000, 1000}, {1000000000, 999999999}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DedupMetrics::estimateLibrarySize(n, c), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("doesn't bracket a root for c = "), std::string::npos);
  }
}

TEST(DedupMetricsTest, FullFormWithItsHistogram) {
  DedupMetrics one;
  one.libraryNames = {"lib1"};
  one.counters = {counts({{C::kReads, 1500}, {C::kPaired, 1297}, {C::kUnpaired, 155}, {C::kUnmapped, 57},
                          {C::kSecondarySupplementary, 13}, {C::kDuped, 874}, {C::kDupedPaired, 781},
                          {C::kDupedUnpaired, 93}, {C::kOpticalDup, 35}})};
  const std::string text = written(one);
  const std::string head =
      "#KestrovaCommandLine: kestrova --algo Dedup\n"
      "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\t"
      "UNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\t"
      "ESTIMATED_LIBRARY_SIZE\n";
  // Odd counts of paired reads halve rounding down; 874 / 1452.
  const std::int64_t size = DedupMetrics::estimateLibrarySize(648 - 35, 648 - 390);
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size(), text.find('\n', head.size()) + 1 - head.size()),
            "lib1\t155\t648\t13\t57\t93\t390\t35\t0.601928\t" + std::to_string(size) + "\n");
  EXPECT_NE(text.find("\n\n#HISTOGRAM\nBIN\tVALUE\n1.0\t"), std::string::npos);
  EXPECT_NE(text.find("\n100.0\t"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 3 + 100);

  // Two libraries: no histogram. No reads: zeros; reads but none examined
  // (all secondary): 0 rather than 0 / 0. The empty name is "Unknown Library".
  DedupMetrics two;
  two.libraryNames = {"", "lib2"};
  two.counters = {LibraryCounters(), counts({{C::kReads, 4}, {C::kSecondarySupplementary, 4}})};
  EXPECT_EQ(written(two), head + "Unknown Library\t0\t0\t0\t0\t0\t0\t0\t0.000000\t0\n" +
                              "lib2\t0\t0\t4\t0\t0\t0\t0\t0.000000\t0\n");
}

TEST(DedupMetricsTest, PartialFilesAddUpByLibraryNumber) {
  DedupMetrics part;
  part.libraryNames = {"", "lib2"};
  part.counters = {counts({{C::kReads, 3}, {C::kUErrors, 1}}), counts({{C::kPaired, 2}})};
  part.counters[1].add("custom", 9);
  EXPECT_EQ(written(part, true),
            "#KestrovaCommandLine: kestrova --algo Dedup\n#LIBRARY \n#LIBRARY lib2\n"
            "0 U_errors 1\n0 reads 3\n1 custom 9\n1 paired 2\n");

  TempDir dir("dedup_partial");
  part.write(dir.file("a"), true, "a");
  DedupMetrics other = part;
  other.libraryNames = {"first", "second"};
  other.write(dir.file("b"), true, "b");
  DedupMetrics merged;
  merged.loadPartial(dir.file("a"));
  merged.loadPartial(dir.file("b"));
  EXPECT_EQ(merged.libraryNames, (std::vector<std::string>{"", "lib2"}));  // the first file's
  ASSERT_EQ(merged.counters.size(), 2u);
  EXPECT_EQ(merged.counters[0].entries(), (std::map<std::string, std::int64_t>{{"U_errors", 2}, {"reads", 6}}));
  EXPECT_EQ(merged.counters[1].entries(), (std::map<std::string, std::int64_t>{{"custom", 18}, {"paired", 4}}));

  // A library without counts still gets its row.
  writeFile(dir.file("c"), "#KestrovaCommandLine: x\n#LIBRARY a\n#LIBRARY b\n0 reads 1\n");
  DedupMetrics sparse;
  sparse.loadPartial(dir.file("c"));
  EXPECT_EQ(sparse.counters.size(), 2u);
}

// Lines the partial form never writes are refused, never read into fixed
// buffers or turned into libraries without names.
TEST(DedupMetricsTest, DamagedPartialFilesAreRefused) {
  TempDir dir("dedup_partial_bad");
  const std::string names = "#KestrovaCommandLine: x\n#LIBRARY lib\n";
  const std::string bad[] = {
      "-1 reads 5\n",
      "0 reads -5\n",
      "0 reads\n",
      "0 reads 5 6\n",
      "x reads 5\n",
      "0 reads 5x\n",
      "\n",
      "1 reads 5\n",                                  // no library 1
      "0 " + std::string(256, 'c') + " 5\n",         // a counter name too long
      "0 reads 99999999999999999999\n",              // beyond 64 bits
      "#LIBRARY " + std::string(4096, 'l') + "\n",  // a library name too long
      std::string("0 re\0ads 5\n", 11),
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line.substr(0, 40));
    const std::string path = dir.write("p", names + line);
    DedupMetrics m;
    try {
      m.loadPartial(path);
      ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Dedup: cannot read file " + path);
    }
  }
  DedupMetrics m;
  EXPECT_THROW(m.loadPartial(dir.file("missing")), std::invalid_argument);
}

TEST(DedupMetricsTest, FailedWritesThrow) {
  DedupMetrics m;
  m.libraryNames = {"lib"};
  m.counters.resize(1);
  try {
    m.write("/nonexistent-dir/m.txt", false, "x");
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error: Failed to open file /nonexistent-dir/m.txt for write, ", 0), 0u)
        << e.what();
  }
  try {
    m.write("/dev/full", false, "x");
    ADD_FAILURE() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Dedup: Failed to close file /dev/full: No space left on device\n");
  }
}
