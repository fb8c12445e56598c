// ShardSizeTest.cpp: which runs get smaller shards than the default, and how
// small.
#include "driver/ShardSize.h"

#include <gtest/gtest.h>

TEST(ShardSizeTest, SmallerShardsOnlyForSmallGenomesWithEnoughReads) {
  struct Case {
    const char* what;
    std::uint64_t bases;
    std::int64_t reads;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"a human genome keeps the default", 3100000000, 900000000, 1000000},
      {"64 default shards are enough", 64000000, 20000000, 1000000},
      {"a 3 Mb genome at 30x: 64 shards", 3000000, 600000, 47000},
      {"a 12 Mb genome at 30x: 64 shards", 12000000, 2400000, 188000},
      {"5,000 reads are one shard's worth: the default", 3000000, 5000, 1000000},
      {"50,000 reads: ten shards", 3000000, 50000, 300000},
      {"a 300 kb genome: no shard under 20 kb", 300000, 600000, 20000},
      {"a short interval list: fewer, whole shards", 100000, 1000000, 20000},
      {"an interval list too short to split: the default", 30000, 1000000, 1000000},
      {"read count unknown: the default", 3000000, -1, 1000000},
      {"no reads: the default", 3000000, 0, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseShardSize(1000000, c.bases, c.reads), c.size);
  }
}

TEST(ShardSizeTest, IntervalRunsGroupNeighboursUpToAShardsLength) {
  struct Case {
    const char* what;
    std::uint32_t shardSize;
    std::uint64_t span;
    int length;
  };
  const Case cases[] = {
      {"an exome over a human genome: one default shard's length", 1000000, 3100000000, 1000000},
      {"targets over 8 Mb: 64 groups", 1000000, 8000000, 125000},
      {"a smaller shard size given: no longer than a shard", 50000, 8000000, 50000},
      {"a few intervals close together: at least 1", 1000000, 40, 1},
      {"huge shards over a huge span: a whole number", 4294967295u, 1ull << 40, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseGroupRefLen(c.shardSize, c.span), c.length);
  }
}
