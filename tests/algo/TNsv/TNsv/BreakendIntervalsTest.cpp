// Search windows of connected breakends: the window arithmetic at its floors
// and the intervals a pair map and an insertion map give.
#include "algo/TNsv/TNsv/BreakendIntervals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sv {
namespace {

// An L window runs from pos - 21 to pos + 499, so L at 1000 gives 979 to 1499. With 100 as second
// argument, a pair's R window runs from pos - 601 to pos + 19 and an insertion's from pos - 600 to
// pos + 20. The bounds are unsigned, so a lower bound that would go below 0 has to stop there
// instead of wrapping; the cases sit on both sides of that point.
TEST(BreakendIntervalsTest, WindowsAtTheirFloors) {
  struct Case {
    const char* what;
    Window got;
    std::uint32_t lo, hi;
  };
  const Case cases[] = {
      {"L at 15", leftWindow(15), 0, 514},
      {"L at 20", leftWindow(20), 0, 519},
      {"L at 21", leftWindow(21), 0, 520},
      {"L at 1000", leftWindow(1000), 979, 1499},
      {"pair R at 601", pairRightWindow(601, 100), 0, 620},
      {"pair R at 602", pairRightWindow(602, 100), 1, 621},
      {"insertion R at 600", insertionRightWindow(600, 100), 0, 620},
      {"insertion R at 601", insertionRightWindow(601, 100), 1, 621},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.lo, c.lo);
    EXPECT_EQ(c.got.hi, c.hi);
  }
}

PointMtStruct rec(char side, std::uint32_t pos) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  return r;
}

TEST(BreakendIntervalsTest, OneIntervalPerAvailablePairUnderItsFirstRecord) {
  std::vector<PointMtStruct> r = {rec('L', 5000), rec('R', 9000), rec('R', 100), rec('R', 700),
                                  rec('L', 20000), rec('R', 30000)};
  GroupList groups(1);
  r[4].group = r[5].group = 0;
  BreakendPairMap pairs;
  // The pairs keep pointers into `r`, so `r` must not grow once the first pair is added.
  auto add = [&](PointMtStruct& a, PointMtStruct& b, std::uint32_t contig) {
    auto p = std::make_unique<BNDIndex>();
    p->side1 = &a;
    p->side2 = &b;
    p->contig1 = contig;
    pairs["chr1"][a.pos].push_back(std::move(p));
  };
  add(r[0], r[1], 0);  // L..R: group 0, side 0
  add(r[2], r[3], 1);  // R..R: group 1, side 1
  add(r[4], r[5], 0);  // its group was used: no interval
  markUsed(r[4], groups);
  std::uint32_t span = 77;
  IntervalTable t = pairIntervals(pairs, groups, 100, span);
  ASSERT_EQ(t[0][0].size(), 1u);
  // The table is read by group, side of the first record, contig and then the window's lower
  // bound: 5000 - 21 = 4979.
  const std::vector<RPRangeStruct>& lr = t[0][0].at(0).at(4979);
  ASSERT_EQ(lr.size(), 1u);
  EXPECT_EQ(lr[0].UpBound, 5499u);
  EXPECT_EQ(lr[0].MateLoBound, 9000u - 601);
  EXPECT_EQ(lr[0].MateUpBound, 9019u);
  const std::vector<RPRangeStruct>& rr = t[1][1].at(1).at(0);  // 99 < 600: floored
  ASSERT_EQ(rr.size(), 1u);
  EXPECT_EQ(rr[0].UpBound, 119u);
  EXPECT_EQ(rr[0].MateLoBound, 99u);
  EXPECT_TRUE(t[2][0].empty() && t[2][1].empty() && t[0][1].empty() && t[1][0].empty());
  // 5499 - 4979 = 520; the mate's window, 9019 - 8399 = 620, would be wider if it counted.
  EXPECT_EQ(span, 520u);  // first records only: the L window of 5000
}

TEST(BreakendIntervalsTest, InsertionsGetAWindowUnderEachRecord) {
  PointMtStruct l = rec('L', 1001), r = rec('R', 1000);
  InsertionMap insertions;
  BNDIndex ins;
  ins.side1 = &l;
  ins.side2 = &r;
  ins.contig1 = 4;
  ins.pos1 = 1000;
  insertions["chr5"][1000].push_back(ins);
  GroupList groups;
  IntervalTable t;
  std::uint32_t span = 0;
  insertionIntervals(insertions, groups, 100, t, span);
  // 979 is 1000 - 21: the window stands at 1000, the insertion's `pos1`, not at the L record's own
  // 1001.
  const RPRangeStruct& fromL = t[2][0].at(4).at(979)[0];
  EXPECT_EQ(fromL.UpBound, 1499u);
  EXPECT_EQ(fromL.MateLoBound, 400u);
  EXPECT_EQ(fromL.MateUpBound, 1020u);
  const RPRangeStruct& fromR = t[2][1].at(4).at(400)[0];
  EXPECT_EQ(fromR.UpBound, 1020u);
  EXPECT_EQ(fromR.MateLoBound, 979u);
  // The interval points at the element held in the map, not at the local `ins`, so the map must
  // outlive the table.
  EXPECT_EQ(fromR.pBND, &insertions["chr5"][1000][0]);
  // Here the R window is stored under its own record too, so its width counts: 1020 - 400 = 620,
  // above the L window's 520.
  EXPECT_EQ(span, 620u);
}

}  // namespace
}  // namespace sv
