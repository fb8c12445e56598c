// TargetWeightMatrixTest.cpp: the matrix of counts per target and sample: its
// median caches that survive or drop with each change, removals, alignment to
// a target list and target matching.
#include "algo/cnv/counts/TargetWeightMatrix.h"

#include <gtest/gtest.h>

#include "algo/cnv/CnvTestTargets.h"

namespace {

using namespace cnv;

// Three targets T1..T3 by three samples A, B, C; row r holds 10r + (1, 5, 3).
TargetWeightMatrix threeByThree() {
  TargetWeightMatrix m(3, 3, {{1, 5, 3}, {11, 15, 13}, {21, 25, 23}});
  m.setSampleNames({"A", "B", "C"});
  m.setTargets({target("chr1", 100, 200, "T1"), target("chr1", 300, 400, "T2"),
                target("chr2", 50, 60, "T3")});
  return m;
}

TEST(TargetWeightMatrixTest, MedianCachesFollowTheValues) {
  TargetWeightMatrix m = threeByThree();
  EXPECT_EQ(m.getRowMedians(), (std::vector<double>{3, 13, 23}));
  EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{11, 15, 13}));
  m.set(0, 0, 100);
  // A loop of sets that reads the cache directly still sees the old medians.
  EXPECT_EQ(m.cachedColumnMedians(), (std::vector<double>{11, 15, 13}));
  EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{21, 15, 13}));  // recomputed
  EXPECT_EQ(m.getRowMedians(), (std::vector<double>{5, 13, 23}));

  // Removing the middle column keeps the outer columns' medians and drops the
  // row medians.
  m.removeColumn(1);
  EXPECT_EQ(m.cols(), 2);
  EXPECT_EQ(m.sampleNames(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(m.cachedColumnMedians(), (std::vector<double>{21, 13}));
  EXPECT_EQ(m.getRow(0), (std::vector<double>{100, 3}));
  EXPECT_EQ(m.getRowMedians(), (std::vector<double>{51.5, 12, 22}));

  // Removing a row keeps the other rows' medians and drops the column medians.
  m.removeRow(0);
  EXPECT_EQ(m.cachedRowMedians(), (std::vector<double>{12, 22}));
  EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{16, 18}));
  EXPECT_EQ(m.targets()[0].name, "T2");

  TargetWeightMatrix zeros(4, 2);
  EXPECT_EQ(zeros.cachedColumnMedians(), (std::vector<double>{0, 0}));
  EXPECT_EQ(zeros.getRowMedians(), (std::vector<double>(4, 0.0)));
  TargetWeightMatrix fromRows(RowMajorMatrix(2, 3, {1, 2, 3, 6, 4, 5}));
  EXPECT_EQ(fromRows.cachedRowMedians(), (std::vector<double>{2, 5}));
  EXPECT_EQ(fromRows.cachedColumnMedians(), (std::vector<double>{3.5, 3, 4}));
}

TEST(TargetWeightMatrixTest, RemovalsByListAndBySample) {
  TargetWeightMatrix m = threeByThree();
  m.getRowMedians();
  m.removeRows({0, 2});
  ASSERT_EQ(m.rows(), 1);
  EXPECT_EQ(m.getRow(0), (std::vector<double>{11, 15, 13}));
  EXPECT_EQ(m.targets().size(), 1u);
  EXPECT_EQ(m.targets()[0].name, "T2");
  EXPECT_EQ(m.cachedRowMedians(), (std::vector<double>{13}));
  m.removeSample("Z");
  EXPECT_EQ(m.cols(), 3);
  m.removeSample("B");
  EXPECT_EQ(m.getRow(0), (std::vector<double>{11, 13}));
}

TEST(TargetWeightMatrixTest, AlignTargetsWithAMissingTarget) {
  TargetWeightMatrix m = threeByThree();
  m.alignTargets({target("chr2", 50, 60, "T3"), target("chr1", 100, 200, "T1"),
                  target("chr9", 0, 10, "T9")});
  ASSERT_EQ(m.rows(), 3);
  EXPECT_EQ(m.getRow(0), (std::vector<double>{21, 25, 23}));
  EXPECT_EQ(m.getRow(1), (std::vector<double>{1, 5, 3}));
  EXPECT_EQ(m.getRow(2), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(m.targets()[2].name, "T9");
  EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{1, 5, 3}));
}

// A list that is the matrix's own order leaves the rows; a repeated name, or a
// target that differs in anything but its name, still goes the general way.
TEST(TargetWeightMatrixTest, AlignTargetsToTheirOwnOrder) {
  TargetWeightMatrix m = threeByThree();
  m.getRowMedians();
  m.alignTargets(m.targets());
  EXPECT_EQ(m.getRow(2), (std::vector<double>{21, 25, 23}));
  EXPECT_EQ(m.cachedRowMedians(), (std::vector<double>(3, 0.0)));  // dropped as by any alignment
  EXPECT_EQ(m.getRowMedians(), (std::vector<double>{3, 13, 23}));

  std::vector<NamedInterval> moved = m.targets();
  moved[1].start = 301;
  m.alignTargets(moved);
  EXPECT_EQ(m.targets()[1].start, 301u);
  EXPECT_EQ(m.getRow(1), (std::vector<double>{11, 15, 13}));

  TargetWeightMatrix twice = threeByThree();
  std::vector<NamedInterval> repeated = twice.targets();
  repeated[2].name = "T1";
  twice.setTargets(repeated);
  twice.alignTargets(twice.targets());
  EXPECT_EQ(twice.getRow(0), (std::vector<double>{1, 5, 3}));
  EXPECT_EQ(twice.getRow(2), (std::vector<double>{0, 0, 0}));
}

TEST(TargetWeightMatrixTest, AppendSamplesAndColumnMeans) {
  TargetWeightMatrix m = threeByThree();
  TargetWeightMatrix other(3, 1, {{7}, {8}, {9}});
  other.setSampleNames({"D"});
  m.appendSamples(other);
  EXPECT_EQ(m.cols(), 4);
  EXPECT_EQ(m.sampleNames().back(), "D");
  EXPECT_EQ(m.getColumn(3), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(m.columnMeans(), (std::vector<double>{11, 15, 13, 8}));
  EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{11, 15, 13, 8}));
}

TEST(TargetWeightMatrixTest, MatchesTargetsOrderedAndUnordered) {
  const TargetWeightMatrix m = threeByThree();
  const std::vector<NamedInterval> same = m.targets();
  const std::vector<NamedInterval> shuffled = {same[2], same[0], same[1]};
  std::vector<NamedInterval> moved = same;
  moved[1].start = 301;
  std::vector<NamedInterval> otherContig = same;
  otherContig[2].contig = "chr3";
  struct Case {
    const char* what;
    std::vector<NamedInterval> list;
    bool ordered, want;
  };
  const Case cases[] = {
      {"same, ordered", same, true, true},          {"same, unordered", same, false, true},
      {"shuffled, ordered", shuffled, true, false}, {"shuffled, unordered", shuffled, false, true},
      {"moved start", moved, false, false},         {"other contig", otherContig, false, false},
      {"shorter list", {same[0], same[1]}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m.matchesTargets(c.list, c.ordered), c.want);
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.matchesTargets(shuffled, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.matchesTargets(shuffled, true, 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mismatch row: chr2:50-60 vs. chr1:100-200");
}

}  // namespace
