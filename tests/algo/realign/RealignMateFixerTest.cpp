// RealignMateFixerTest.cpp: mate fields of pairs seen whole, unmapped mates
// placed at their mates, limits, secondary and supplementary reads, the
// ordering buffer and reads that arrive too late.
#include "algo/realign/RealignMateFixer.h"

#include <gtest/gtest.h>

#include <map>

#include "algo/realign/RealignTestReads.h"

using namespace realign;
using namespace realigntest;

namespace {

struct Fixer {
  std::vector<BamRecordPtr> written;
  RealignMateFixer fixer;

  explicit Fixer(std::int32_t maxIsize = 3000, std::int32_t maxBuffered = 150000)
      : fixer([this](bam1_t* b) { written.emplace_back(cloneBamRecord(b)); }, maxIsize, 200, maxBuffered) {
    fixer.reset(0, 0, 100000);
  }
  void add(const ReadSpec& s, bool canFlush = true) {
    fixer.addRead(std::make_unique<MateFixEntry>(makeRecord(s), false), canFlush);
  }
  // The written record of that name and flag.
  const bam1_t* find(const std::string& name, int flag) const {
    for (const auto& b : written)
      if (name == bamName(b.get()) && b->flag == flag) return b.get();
    return nullptr;
  }
};

std::string mc(const bam1_t* b) {
  const std::uint8_t* t = findAuxTag(b, "MC");
  return t ? auxToString(t) : "-";
}
int mq(const bam1_t* b) {
  const std::uint8_t* t = findAuxTag(b, "MQ");
  return t ? auxToInt(t) : -1;
}

}  // namespace

TEST(RealignMateFixerTest, InsertSizesOfPairs) {
  struct Case { int matePos; const char* mateCigar; int first; const char* why; };
  const Case cases[] = {
      {1100, "100M", 200, "reverse mate ending at 1200: 5' end 1199"},
      {901, "100M", 1, "equal 5' ends: +1 to the mate seen first"},
      {850, "50M", -102, "mate's 5' end before the read's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixer f;
    f.add({.name = "p", .flag = 0x1 | 0x20 | 0x40, .pos = 1000, .cigar = "100M", .mapq = 50, .mateTid = 0,
           .matePos = 5, .tlen = 7});
    f.add({.name = "p", .flag = 0x1 | 0x10 | 0x80, .pos = c.matePos, .cigar = c.mateCigar, .mapq = 40, .mateTid = 0,
           .matePos = 5, .tlen = -7});
    f.fixer.flush();
    ASSERT_EQ(f.written.size(), 2u);
    const bam1_t* a = f.find("p", 0x61);
    const bam1_t* b = f.find("p", 0x91);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->tlen, c.first);
    EXPECT_EQ(b->tlen, -c.first);
    EXPECT_EQ(a->mate_pos, c.matePos);
    EXPECT_EQ(b->mate_pos, 1000);
    EXPECT_EQ(mc(a), c.mateCigar);
    EXPECT_EQ(mc(b), "100M");
    EXPECT_EQ(mq(a), 40);
    EXPECT_EQ(mq(b), 50);
  }
}

TEST(RealignMateFixerTest, UnmappedMatePlacedAtItsMate) {
  // The mapped read is buffered when its unmapped mate arrives.
  Fixer f;
  f.add({.name = "u", .flag = 0x1 | 0x8 | 0x40, .pos = 1000, .cigar = "30M", .mapq = 33, .mateTid = 0, .matePos = 1000});
  f.add({.name = "u", .flag = 0x1 | 0x4 | 0x80, .pos = 990, .cigar = "", .mapq = 0, .mateTid = 0, .matePos = 990});
  // The unmapped read seen first is taken out and placed at its mapped mate.
  f.add({.name = "v", .flag = 0x1 | 0x4 | 0x40, .pos = 2000, .cigar = "", .mapq = 0, .mateTid = 0, .matePos = 2000});
  f.add({.name = "v", .flag = 0x1 | 0x8 | 0x80, .pos = 2050, .cigar = "30M", .mapq = 44, .mateTid = 0, .matePos = 2000});
  f.fixer.flush();
  ASSERT_EQ(f.written.size(), 4u);
  const bam1_t* u = f.find("u", 0x85);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pos, 1000);
  EXPECT_EQ(u->mate_pos, 1000);
  EXPECT_EQ(mc(u), "30M");
  EXPECT_EQ(mq(u), 33);
  EXPECT_EQ(u->tlen, 0);
  const bam1_t* mapped = f.find("u", 0x49);
  EXPECT_EQ(mapped->mate_pos, 1000);
  EXPECT_EQ(mq(mapped), -1);
  const bam1_t* v = f.find("v", 0x45);
  EXPECT_EQ(v->pos, 2050);
  EXPECT_EQ(v->mate_pos, 2050);
  EXPECT_EQ(mc(v), "30M");
  const bam1_t* vm = f.find("v", 0x89);
  EXPECT_EQ(vm->mate_pos, 2050);
  EXPECT_EQ(mc(vm), "-");
  EXPECT_EQ(mq(vm), -1);
  // Output in coordinate order: the placed unmapped read sits at its mate.
  for (std::size_t i = 1; i < f.written.size(); ++i) EXPECT_LE(f.written[i - 1]->pos, f.written[i]->pos);
}

TEST(RealignMateFixerTest, PairsNeverMatched) {
  struct Case { int flagA; int flagB; int tlen; const char* why; };
  const Case cases[] = {
      {0x1 | 0x40, 0x1 | 0x80, 5000, "insert size above the limit"},
      {0x1 | 0x40 | 0x100, 0x1 | 0x80 | 0x100, 300, "secondary"},
      {0x1 | 0x40 | 0x800, 0x1 | 0x80 | 0x800, 300, "supplementary"},
      {0x1 | 0x4 | 0x8 | 0x40, 0x1 | 0x4 | 0x8 | 0x80, 0, "both unmapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixer f;
    f.add({.name = "q", .flag = c.flagA, .pos = 1000, .cigar = (c.flagA & 4) ? "" : "50M", .mateTid = 0,
           .matePos = 777, .tlen = c.tlen});
    f.add({.name = "q", .flag = c.flagB, .pos = 1200, .cigar = (c.flagB & 4) ? "" : "50M", .mateTid = 0,
           .matePos = 888, .tlen = -c.tlen});
    f.fixer.flush();
    ASSERT_EQ(f.written.size(), 2u);
    EXPECT_EQ(f.written[0]->mate_pos, 777);
    EXPECT_EQ(f.written[0]->tlen, c.tlen);
    EXPECT_EQ(f.written[1]->mate_pos, 888);
    EXPECT_EQ(mc(f.written[0].get()), "-");
  }
}

TEST(RealignMateFixerTest, OrderKeptWithoutMateMatching) {
  // A limit of 0 turns mate matching off; reads that arrive out of order
  // (moved left by realignment) are still written in order, none dropped.
  Fixer f(0);
  f.add({.name = "a", .pos = 1000});
  f.add({.name = "b", .pos = 990}, false);
  f.add({.name = "c", .pos = 1005});
  f.fixer.flush();
  ASSERT_EQ(f.written.size(), 3u);
  EXPECT_EQ(f.written[0]->pos, 990);
  EXPECT_EQ(f.written[1]->pos, 1000);
  EXPECT_EQ(f.written[2]->pos, 1005);
}

TEST(RealignMateFixerTest, LateReadsAndShardBounds) {
  Fixer f;
  f.fixer.reset(1500, 1000, 2000);
  f.add({.name = "outside", .pos = 900});  // an earlier shard's: dropped
  f.add({.name = "outside2", .pos = 2500});  // a later shard's: not written here
  f.fixer.flush();
  EXPECT_TRUE(f.written.empty());
  // A read of this shard below the lowest accepted position is an error.
  EXPECT_THROW(f.add({.name = "late", .pos = 1200}), std::runtime_error);
}

// A full buffer is written out before a read that passed by no target, up to
// that read only: a read moved right stays behind, and a read of the shard
// that arrives below the written ones is refused, not written out of order.
TEST(RealignMateFixerTest, FullFlushKeepsTheOrder) {
  Fixer f(100, 4);
  f.add({.name = "a", .pos = 1000});
  f.add({.name = "b", .pos = 1001});
  f.add({.name = "moved", .pos = 1500}, false);  // moved right by realignment
  f.add({.name = "d", .pos = 1002});
  EXPECT_TRUE(f.written.empty());
  f.add({.name = "e", .pos = 1003});  // the buffer holds 4: flushed first
  ASSERT_EQ(f.written.size(), 3u);
  EXPECT_EQ(f.fixer.lastFullFlushPos(), 1002);
  EXPECT_EQ(f.fixer.lastMateFixLoc(), 1002u);
  EXPECT_EQ(f.fixer.buffered(), 2u);
  EXPECT_THROW(f.add({.name = "late", .pos = 1001}, false), std::runtime_error);
  f.fixer.flush();
  std::vector<int> positions;
  for (const auto& b : f.written) positions.push_back(b->pos);
  EXPECT_EQ(positions, (std::vector<int>{1000, 1001, 1002, 1003, 1500}));
}

TEST(RealignMateFixerTest, CigarNotMatchingBasesRefused) {
  Fixer f;
  // A 5M CIGAR over 10 bases.
  std::vector<std::uint32_t> cigar = parseCigar("5M");
  BamRecordPtr bad(newBamRecord());
  std::string seq(10, 'A');
  std::vector<std::uint8_t> q(10, 30);
  setBamRecord(bad.get(), "bad", 3, 0, 0, 100, 105, 60, 1, cigar.data(), -1, -1, 0, 10, seq.c_str(), q.data(), 0,
               nullptr);
  f.fixer.addRead(std::make_unique<MateFixEntry>(std::move(bad), true), true);
  EXPECT_THROW(f.fixer.flush(), std::runtime_error);
}
