// BndPairRecordsTest.cpp: breakend pair and insertion records: the candidate and pairing rules, the
// used-position distances, which pairs and insertions the near-used passes
// write, and their columns.
#include "algo/sv/detect/BndPairRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/sv/detect/QualScore.h"
#include "readdata/ref/Contig.h"
#include "testutil/FileText.h"

namespace sv {
namespace {

PointMtStruct record(char side, std::uint32_t pos, std::uint32_t support, int clip,
                     PackedSeqArena& arena) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  r.support = support;
  r.mapqSum = support * 60;
  r.depth = 30;
  packEvidence(r, std::string(std::size_t(clip), 'C'), "GATTACAGATTACA", arena);
  return r;
}

TEST(BndPairRecordsTest, InsertionCandidateRules) {
  struct Case {
    std::uint32_t supportX, supportY, minSupport;
    int clipX, clipY;
    bool expected;
  };
  const Case cases[] = {
      {6, 4, 4, 30, 30, false},  // 4 is not below 4
      {6, 4, 3, 30, 30, true},
      {6, 5, 3, 19, 30, false},  // a 19-base clip
      {6, 5, 3, 30, 19, false},
      {6, 5, 3, 20, 20, true},
  };
  PackedSeqArena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.supportX) + " " + std::to_string(c.minSupport) + " " +
                 std::to_string(c.clipX) + " " + std::to_string(c.clipY));
    PointMtStruct x = record('L', 1010, c.supportX, c.clipX, arena);
    PointMtStruct y = record('R', 1000, c.supportY, c.clipY, arena);
    std::vector<BNDIndex> out;
    EXPECT_EQ(insertionCandidate(x, y, 3, c.minSupport, out), c.expected);
    ASSERT_EQ(out.size(), c.expected ? 1u : 0u);
    if (!c.expected) continue;
    EXPECT_EQ(out[0].side1, &x);  // the non-'R' record first
    EXPECT_EQ(out[0].side2, &y);
    EXPECT_EQ(out[0].pos1, 1000u);
    EXPECT_EQ(out[0].contig1, 3u);
  }
  // pos1 = min(pos(R), pos(O) - 1).
  PointMtStruct r = record('R', 1000, 9, 30, arena), o = record('L', 900, 9, 30, arena);
  std::vector<BNDIndex> out;
  ASSERT_TRUE(insertionCandidate(r, o, 0, 3, out));
  EXPECT_EQ(out[0].pos1, 899u);
}

TEST(BndPairRecordsTest, InsertionSidesPairing) {
  PackedSeqArena arena;
  PointMtStruct rx = record('R', 1000, 9, 30, arena), ry = record('L', 1040, 9, 30, arena);
  PointMtStruct shortClip = record('L', 1040, 9, 19, arena);
  auto entry = [](PointMtStruct& r, std::uint32_t e2, std::uint32_t e4) {
    BNDIndex b;
    b.side1 = &r;
    b.E2 = e2;
    b.E4 = e4;
    return b;
  };
  std::map<std::uint32_t, std::vector<BNDIndex>> out;
  EXPECT_FALSE(pairInsertionSides(entry(ry, 12, 0), entry(rx, 12, 0), 0, 100, 10, out, false));  // y < x
  EXPECT_FALSE(pairInsertionSides(entry(rx, 12, 0), entry(rx, 12, 0), 0, 100, 10, out, true));   // equal, ordered
  EXPECT_TRUE(pairInsertionSides(entry(rx, 12, 0), entry(ry, 12, 0), 0, 39, 10, out, false));    // beyond the gap
  EXPECT_FALSE(pairInsertionSides(entry(rx, 12, 0), entry(shortClip, 12, 0), 0, 100, 10, out, false));
  EXPECT_FALSE(pairInsertionSides(entry(rx, 12, 1), entry(ry, 12, 1), 0, 100, 10, out, false));  // E4 sum 2
  EXPECT_FALSE(pairInsertionSides(entry(rx, 9, 0), entry(ry, 12, 0), 0, 100, 10, out, false));   // too few pairs
  EXPECT_TRUE(out.empty());

  ASSERT_TRUE(pairInsertionSides(entry(rx, 11, 1), entry(ry, 12, 0), 2, 100, 10, out, false));
  ASSERT_EQ(out.count(999), 1u);  // min(y, x - 1)
  const BNDIndex& b = out[999][0];
  EXPECT_EQ(b.side1, &rx);
  EXPECT_EQ(b.side2, &ry);
  EXPECT_EQ(b.E2, 11u);
  EXPECT_EQ(b.E3, 12u);
  EXPECT_EQ(b.E4, 1u);
  EXPECT_EQ(b.E5, 0u);
  EXPECT_EQ(b.contig1, 2u);
  out.clear();
  ASSERT_TRUE(pairInsertionSides(entry(rx, 11, 1), entry(ry, 12, 0), 2, 100, 10, out, true));
  ASSERT_EQ(out.count(1000), 1u);  // min(x, y - 1)
  EXPECT_EQ(out[1000][0].side1, &ry);
  EXPECT_EQ(out[1000][0].E2, 12u);
  EXPECT_EQ(out[1000][0].E5, 1u);
}

TEST(BndPairRecordsTest, UsedDistances) {
  UsedPositionTable table;
  table.bySide[0]["chr1"] = {{100, 1}, {500, 2}};  // used by 'L' breakpoints
  table.bySide[1]["chr1"] = {{300, 1}};            // used by the others
  struct Case {
    std::uint32_t pos;
    char side;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {300, 'L', 0},   {250, 'L', 50},  {301, 'L', kNoDistance},  // forwards in entry 1
      {500, 'R', 0},   {450, 'R', 350}, {99, 'R', kNoDistance},   // backwards in entry 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + c.side);
    EXPECT_EQ(usedDistance(table, "chr1", c.pos, c.side), c.expected);
  }
  EXPECT_EQ(usedDistance(table, "chr2", 100, 'L'), kNoDistance);
}

struct Writing {
  std::string out;
  SvWriterState writer;
  GroupList groups;
  QualScore score;
  std::vector<Contig> contigList = {{"chr1", 0, 100000}, {"chr2", 0, 100000}};
  std::vector<const Contig*> contigs = {&contigList[0], &contigList[1]};
  PairWriteContext ctx{out, writer, groups, score, 1, 30, nullptr, contigs};
};

TEST(BndPairRecordsTest, PairsNearUsedPositionsAreWritten) {
  PackedSeqArena arena;
  std::vector<PointMtStruct> recs;
  recs.reserve(8);
  for (int i = 0; i < 8; ++i)
    recs.push_back(record(i % 2 ? 'R' : 'L', std::uint32_t(1000 + 1000 * i), 8, 30, arena));
  UsedPositionTable table;
  table.bySide[1]["chr1"] = {{1050, 1}};  // near record 0 ('L', looks forwards)
  table.bySide[0]["chr2"] = {{3990, 1}};  // near record 3 ('R', looks backwards)
  BreakendPairMap pairs;
  auto add = [&](PointMtStruct& a, PointMtStruct& b, std::uint32_t c2, std::uint32_t e4) {
    auto p = std::make_unique<BNDIndex>();
    p->side1 = &a;
    p->side2 = &b;
    p->contig1 = 0;
    p->contig2 = c2;
    p->pos1 = a.pos;
    p->pos2 = b.pos;
    p->E4 = e4;
    pairs["chr1"][a.pos].push_back(std::move(p));
  };
  add(recs[0], recs[1], 0, 0);  // near by its first side
  add(recs[2], recs[3], 1, 0);  // near by its second side, across contigs
  add(recs[4], recs[5], 0, 0);  // near nothing
  table.bySide[1]["chr1"][6000] = 1;
  add(recs[6], recs[7], 0, 1);  // near, but held for another sweep
  Writing w;
  writePairsNearUsed(pairs, table, 100, w.ctx);
  const std::vector<std::string> lines = splitLines(w.out);
  ASSERT_EQ(lines.size(), 4u) << w.out;
  EXPECT_EQ(lines[0].substr(0, 10), "chr1\t1000\t");
  EXPECT_EQ(lines[3].substr(0, 10), "chr2\t4000\t");
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(recs[std::size_t(i)].available, 0) << i;
  for (int i : {4, 5, 6, 7}) EXPECT_EQ(recs[std::size_t(i)].available, 1) << i;
  // Without a reference each REF is the anchored base next to the clip.
  EXPECT_EQ(lines[0].substr(10, 4), ".\tG\t");
  releasePairs(pairs);
  EXPECT_TRUE(pairs.empty());
}

TEST(BndPairRecordsTest, InsertionsNearUsedPositionsAreWritten) {
  PackedSeqArena arena;
  PointMtStruct a = record('L', 1000, 8, 30, arena), b = record('R', 1010, 8, 30, arena);
  PointMtStruct c = record('L', 5000, 8, 30, arena), d = record('R', 5010, 8, 30, arena);
  InsertionMap insertions;
  auto add = [&](PointMtStruct& s1, PointMtStruct& s2, std::uint32_t e2, std::uint32_t e3) {
    BNDIndex i;
    i.side1 = &s1;
    i.side2 = &s2;
    i.pos1 = s1.pos - 1;
    i.E2 = e2;
    i.E3 = e3;
    insertions["chr1"][i.pos1].push_back(i);
  };
  add(a, b, 15, 25);  // enough read pairs on both sides
  add(c, d, 2, 25);   // too few on the 'R' side, and no used position behind it
  UsedPositionTable table;
  Writing w;
  std::uint64_t counter = 0;
  writeInsertionsNearUsed(insertions, table, 100, 10, w.ctx, counter);
  ASSERT_EQ(counter, 1u);
  // Without a reference: the first anchored base of the 'L' record.
  EXPECT_EQ(w.out.substr(0, 15), "chr1\t999\t.\tG\t<I") << w.out;
  EXPECT_EQ(c.available, 1);
  table.bySide[0]["chr1"] = {{4950, 1}};
  writeInsertionsNearUsed(insertions, table, 100, 10, w.ctx, counter);
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(c.available, 0);
}

}  // namespace
}  // namespace sv
