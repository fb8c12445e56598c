// SeedIndexTest.cpp: the seed index: seed lengths, seeds near the ends of short sequences, and
// buckets of one side shared across an interleaved breakpoint of the other.
#include "algo/sv/detect/SeedIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace sv {
namespace {

TEST(SeedIndexTest, SeedLengthFromFactorAndMinimumLength) {
  struct Case { unsigned factor, minLen; int want; };
  const Case cases[] = {
      {10, 40, 20}, {10, 22, 20}, {10, 19, 16},  // rounded down to a multiple of 4
      {20, 100, 32},                              // at most one word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.factor) + "/" + std::to_string(c.minLen));
    EXPECT_EQ(seedLengthFor(c.factor, c.minLen), c.want);
  }
}

TEST(SeedIndexTest, MidSeedPastTheLastBaseReadsOnlyOwnWords) {
  // 24 bases: one packed word. A seed of 20 from base 10 runs 6 bases past the
  // end; those read as 0 and nothing beyond the record's word is touched (the
  // arena block ends right after it, so AddressSanitizer would see a read).
  PackedSeqArena arena(1);
  PointMtStruct p;
  p.side = 'L';
  packEvidence(p, std::string(4, 'T'), std::string(20, 'G'), arena);
  const std::uint64_t seed = seedAt(p, 10, 20);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((seed >> (2 * i)) & 3, i < 14 ? 2u : 0u);
  }
  EXPECT_EQ(seedAt(p, 0, 4), 0xFFu);  // TTTT
  EXPECT_EQ(seedAt(p, 40, 8), 0u);    // wholly past the end
}

TEST(SeedIndexTest, ShortClipTakesTheStartSeedAndBucketsCountOneSide) {
  PackedSeqArena arena;
  EvidenceMap ev;
  auto add = [&](char side, std::uint32_t pos, int clip) {
    PointMtStruct p;
    p.side = side;
    p.pos = pos;
    p.support = 5;
    packEvidence(p, std::string(std::size_t(clip), 'A') + "", std::string(40, 'C'), arena);
    ev["chr1"].push_back(p);
  };
  add('R', 1000, 5);   // upper bound 1019
  add('L', 1001, 30);  // upper bound 1500, side 0
  add('R', 1000, 30);  // same bound as the first 'R'
  SeedIndex index;
  std::vector<PointMtStruct*> list;
  buildSeedIndex(ev, {{"chr1", 0}}, 3, 20, index, list);
  ASSERT_EQ(list.size(), 3u);
  const PointMtStruct& first = ev["chr1"][0];
  EXPECT_EQ(first.seedOffset, -5);
  EXPECT_EQ(first.midSeed, first.startSeed);
  const SeedBucketMap& right = index.sides[1][0];
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right.at(1019).first, 0u);
  EXPECT_EQ(right.at(1019).count, 2);
  EXPECT_EQ(index.sides[0][0].at(1500).first, 1u);  // the 'L' one sits inside that range
}

}  // namespace
}  // namespace sv
