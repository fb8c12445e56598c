// BreakendIntervalsTest.cpp: search windows of connected breakends: the window arithmetic at its floors
// and the intervals a pair map and an insertion map give.
#include "algo/sv/detect/BreakendIntervals.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "algo/sv/detect/QualScore.h"
#include "readdata/ref/Contig.h"
#include "testutil/FileText.h"

namespace sv {
namespace {

// An L window runs from pos - 21 to pos + 499. With 100 as the second argument, an R window runs
// from pos - 601 to pos + 19 for a pair and from pos - 600 to pos + 20 for an insertion. The
// positions are unsigned, so a lower bound that was not held at 0 would wrap to a huge value; the
// cases sit on both sides of that edge.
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

// The table is indexed by group, then by the side of the first record, then by contig number and
// the window's lower bound. The pairs point into r, so the vector must not grow once they are
// built.
TEST(BreakendIntervalsTest, OneIntervalPerAvailablePairUnderItsFirstRecord) {
  std::vector<PointMtStruct> r = {rec('L', 5000), rec('R', 9000), rec('R', 100), rec('R', 700),
                                  rec('L', 20000), rec('R', 30000)};
  GroupList groups(1);
  r[4].group = r[5].group = 0;
  BreakendPairMap pairs;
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
  // Marking one record uses up group 0, which r[5] shares, so the pair drops out through its
  // group.
  markUsed(r[4], groups);
  std::uint32_t span = 77;
  IntervalTable t = pairIntervals(pairs, groups, 100, span);
  ASSERT_EQ(t[0][0].size(), 1u);
  // The key 4979 is 5000 - 21, the lower bound of the first record's window. The second record
  // appears only as the mate bounds.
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
  // The mate window 8399 to 9019 is 620 wide and would win if it counted; 5499 - 4979 gives 520.
  EXPECT_EQ(span, 520u);  // first records only: the L window of 5000
}

// Unlike a pair, an insertion is entered twice, once under each record with the other as mate.
// Both windows are taken around 1000, which is pos1: the L window starts at 979, although the L
// record itself is at 1001.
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
  const RPRangeStruct& fromL = t[2][0].at(4).at(979)[0];
  EXPECT_EQ(fromL.UpBound, 1499u);
  EXPECT_EQ(fromL.MateLoBound, 400u);
  EXPECT_EQ(fromL.MateUpBound, 1020u);
  const RPRangeStruct& fromR = t[2][1].at(4).at(400)[0];
  EXPECT_EQ(fromR.UpBound, 1020u);
  EXPECT_EQ(fromR.MateLoBound, 979u);
  // The interval points at the element inside the insertion map, so that map must stay alive and
  // its lists must not grow while the table is in use.
  EXPECT_EQ(fromR.pBND, &insertions["chr5"][1000][0]);
  // Both records count here, so the wider R window, 1020 - 400, sets the span over the L window's
  // 520.
  EXPECT_EQ(span, 620u);
}

// Members are initialised in the order they are declared, so ctx and rec have to come after what
// they are built from. contigs points into contigList, so a copy of this struct would still point
// at the source's contigs.
struct Resolving {
  PackedSeqArena arena;
  std::string out;
  SvWriterState writer;
  GroupList groups;
  QualScore score;
  std::vector<Contig> contigList = {{"chr1", 0, 100000}, {"chr2", 0, 100000}};
  std::vector<const Contig*> contigs = {&contigList[0], &contigList[1]};
  PairWriteContext ctx{out, writer, groups, score, 1, 30, nullptr, contigs};
  UsedPositionTable used;
  Recording rec{used, 0};  // every score reaches 0: recording shows up
  // A deque keeps references to its elements valid when more are appended, and the tests hold the
  // results of earlier add calls across later ones.
  std::deque<PointMtStruct> records;

  PointMtStruct& add(char side, std::uint32_t pos, const std::string& clip = "CCCCCCCCCCCCCCCCCCCCCT",
                     const std::string& anchor = "GATTACAGATTACAGATTACA") {
    PointMtStruct& r = records.emplace_back();
    r.side = side;
    r.pos = pos;
    r.support = 6;
    r.mapqSum = 360;
    r.depth = 20;
    packEvidence(r, clip, anchor, arena);
    return r;
  }
  // Counts distinct positions per side and contig, so a recorded pair adds two.
  std::size_t recorded() const {
    std::size_t n = 0;
    for (const auto& side : used.bySide)
      for (const auto& [c, m] : side) n += m.size();
    return n;
  }
};

std::unique_ptr<BNDIndex> makePair(PointMtStruct& a, PointMtStruct& b, std::uint32_t c1,
                                   std::uint32_t c2, std::uint32_t e4) {
  auto p = std::make_unique<BNDIndex>();
  p->side1 = &a;
  p->side2 = &b;
  p->contig1 = c1;
  p->contig2 = c2;
  p->pos1 = a.pos;
  p->pos2 = b.pos;
  p->E4 = e4;
  return p;
}

// The first sweep writes what is already settled and leaves the rest available; the second, with
// the flag false, writes what remains. Output must not grow in the second sweep for a pair written
// in the first, since its records are consumed.
TEST(BreakendIntervalsTest, ResolveBndPairsFirstAndSecondSweep) {
  struct Case {
    const char* what;
    char side1, side2;
    std::uint32_t pos1, pos2, contig2, e4;
    bool writtenFirst, recorded;
  };
  const Case cases[] = {
      {"two contigs, E4 0: waits", 'L', 'R', 5000, 7000, 1, 0, false, false},
      {"two contigs, E4 1: written, recorded", 'L', 'R', 5000, 7000, 1, 1, true, true},
      {"L 1200 after R: close, unrecorded", 'R', 'L', 5000, 6200, 0, 1, true, false},
      {"L 1200 before R: not close, waits", 'L', 'R', 5000, 6200, 0, 0, false, false},
      {"L..L never close", 'L', 'L', 5000, 5100, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resolving r;
    BreakendPairMap pairs;
    // The two add calls may run in either order, so records[0] need not be side1. The checks hold
    // either way because writing a pair consumes both records.
    pairs["chr1"][c.pos1].push_back(
        makePair(r.add(c.side1, c.pos1), r.add(c.side2, c.pos2), 0, c.contig2, c.e4));
    resolveBndPairs(pairs, r.ctx, r.rec, -500, 1000, 500, true);
    EXPECT_EQ(!r.out.empty(), c.writtenFirst) << r.out;
    EXPECT_EQ(r.recorded(), c.recorded ? 2u : 0u);
    EXPECT_EQ(r.records[0].available == 0, c.writtenFirst);
    const std::size_t before = r.out.size();
    resolveBndPairs(pairs, r.ctx, r.rec, -500, 1000, 500, false);
    EXPECT_EQ(r.out.size() > before, !c.writtenFirst);  // the second sweep takes the rest
    EXPECT_EQ(r.records[1].available, 0);
  }
}

// The two pairs have no record in common, only group 0 through b and c. Writing the first uses up
// the group, so the second is skipped although its own records were never written. Both sit in the
// list under 1000, which fixes the order they are met in.
TEST(BreakendIntervalsTest, PairsSharingAUsedGroupAreSkippedByEveryWriter) {
  Resolving r;
  r.groups.resize(1);
  PointMtStruct& a = r.add('L', 1000);
  PointMtStruct& b = r.add('R', 3000);
  PointMtStruct& c = r.add('R', 4000);
  b.group = c.group = 0;
  BreakendPairMap pairs;
  pairs["chr1"][1000].push_back(makePair(a, b, 0, 0, 1));
  pairs["chr1"][1000].push_back(makePair(r.add('L', 1500), c, 0, 0, 1));
  // With the last argument false the pair is written but its positions are not recorded, even
  // though the score limit of 0 is met.
  writeConnectedPairs(pairs, r.ctx, r.rec, false);
  EXPECT_EQ(splitLines(r.out).size(), 2u);  // the first pair only
  EXPECT_EQ(r.recorded(), 0u);
  std::uint32_t span = 0;
  IntervalTable t = pairIntervals(pairs, r.groups, 100, span);
  EXPECT_TRUE(t[0][0].empty() && t[0][1].empty());
}

// The first sweep needs E2 and E3 to reach the minimum of 10 and E4 + E5 to stay below 2. So 50
// and 50 with a sum of 2 waits, and so does 12 and 9. The second sweep writes whatever waited.
TEST(BreakendIntervalsTest, ResolveInsertionsAndTheirReferenceBase) {
  struct Case {
    const char* what;
    std::uint32_t e2, e3, e4, e5;
    bool writtenFirst;
  };
  const Case cases[] = {
      {"enough pairs, E4 + E5 = 1", 12, 15, 1, 0, true},
      {"E4 = E5 = 1 waits", 50, 50, 1, 1, false},
      {"too few pairs on one side", 12, 9, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resolving r;
    // An 'R' record first: its REF is the complement of its last packed base,
    // the anchored base farthest from the clip.
    PointMtStruct& s1 = r.add('R', 2000, "CCCCCCCCCCCCCCCCCCCCCT", "CGATTACA");
    PointMtStruct& s2 = r.add('L', 2001);
    InsertionMap insertions;
    BNDIndex ins;
    ins.side1 = &s1;
    ins.side2 = &s2;
    ins.pos1 = 1999;
    ins.E2 = c.e2;
    ins.E3 = c.e3;
    ins.E4 = c.e4;
    ins.E5 = c.e5;
    insertions["chr1"][1999].push_back(ins);
    std::uint64_t counter = 0;
    resolveInsPairs(insertions, r.ctx, r.rec, 10, true, counter);
    EXPECT_EQ(counter, c.writtenFirst ? 1u : 0u);
    resolveInsPairs(insertions, r.ctx, r.rec, 10, false, counter);
    // One in every case: an insertion written in the first sweep is not written again.
    EXPECT_EQ(counter, 1u);
    // POS is pos1, not the position of either record. The anchor CGATTACA starts and ends with
    // different bases, so REF shows which end was read: C is the far end, A the one next to the
    // clip.
    EXPECT_EQ(r.out.substr(0, 15), "chr1\t1999\t.\tC\t<") << r.out;
    EXPECT_EQ(r.recorded(), 2u);
  }
  // Write mode takes the packed base after the clip: for this 'R' record the
  // anchored base next to it.
  Resolving r;
  PointMtStruct& s1 = r.add('R', 2000, "CCCCCCCCCCCCCCCCCCCCCT", "CGATTACA");
  PointMtStruct& s2 = r.add('L', 2001);
  InsertionMap insertions;
  BNDIndex ins;
  ins.side1 = &s1;
  ins.side2 = &s2;
  ins.pos1 = 1999;
  insertions["chr1"][1999].push_back(ins);
  std::uint64_t counter = 0;
  // E2 to E5 were left at their defaults, and the insertion is still written: this call takes no
  // minimum.
  writeConnectedInsertions(insertions, r.ctx, r.rec, false, counter);
  EXPECT_EQ(r.out.substr(0, 15), "chr1\t1999\t.\tA\t<") << r.out;
  EXPECT_EQ(r.recorded(), 0u);
}

}  // namespace
}  // namespace sv
