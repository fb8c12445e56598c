// TabixIndexTest.cpp: bins, linear windows, queries, merge, shift and bin
// folding of one contig's tabix index.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "readdata/index/IndexTestUtil.h"
#include "readdata/index/Tabix.h"

using Chunks = std::vector<GenomeIndex::Chunk>;
using Offsets = std::vector<std::int64_t>;

TEST(TabixIndexTest, BinOfRecord) {
  struct Case {
    std::uint32_t start, end, bin;
  };
  const Case cases[] = {
      {100, 200, 4681},     // level 5, first bin
      {16000, 17000, 585},  // crosses a window, stays in one 131072 bin
      {16383, 16384, 4681},
      {16384, 16385, 4682},
      {0, 1u << 29, 0},  // spans everything
      {(1u << 29) - 1, 1u << 29, 4681 + (((1u << 29) - 1) >> 14)},
      {1u << 26, (1u << 26) + (1u << 24), 2},  // level 1
  };
  for (const Case& c : cases) EXPECT_EQ(Tabix::binOf(c.start, c.end), c.bin) << c.start;
}

TEST(TabixIndexTest, AddFillsWindowsAndRunsOfChunks) {
  Tabix::Index index("chr1");
  index.setOffset(1000);
  index.add(100, 200, 1100);
  EXPECT_EQ(index.linearOffsets(), (Offsets{1000}));
  index.add(16000, 17000, 1200);  // reaches window 1
  EXPECT_EQ(index.linearOffsets(), (Offsets{1000, 1100}));
  index.add(16100, 16200, 1300);  // bin 4681 again after a record of bin 585
  index.add(16150, 16250, 1400);
  ASSERT_EQ(index.bins().size(), 2u);
  // One chunk per run of consecutive records in a bin.
  EXPECT_EQ(index.bins().at(4681), (Chunks{{1000, 1100}, {1200, 1400}}));
  EXPECT_EQ(index.bins().at(585), (Chunks{{1100, 1200}}));
  index.add(16300, 16400, 1500);
  EXPECT_EQ(index.bins().at(585), (Chunks{{1100, 1200}, {1400, 1500}}));
  EXPECT_EQ(index.featureCount(), 5);
  EXPECT_THROW(index.add(200, 300, 1700), std::logic_error);      // start went down
  EXPECT_THROW(index.add(17000, 17000, 1700), std::logic_error);  // empty record

  Tabix::Index first("chr2");
  first.setOffset(0);
  first.add(3 * 16384 + 5, 3 * 16384 + 6, 10);
  EXPECT_EQ(first.firstWindow(), 3);
}

TEST(TabixIndexTest, PositionsBeyondTheSchemeAreAnError) {
  Tabix::Index index("chr1");
  index.setOffset(0);
  index.add((1u << 29) - 10, 1u << 29, 10);  // ends exactly at the limit
  EXPECT_THROW(index.add((1u << 29) - 5, (1u << 29) + 1, 20), std::runtime_error);
  EXPECT_THROW(index.add(1u << 29, (1u << 29) + 1, 20), std::runtime_error);
  EXPECT_THROW(index.add(3000000000u, 3000000001u, 20), std::runtime_error);
  EXPECT_EQ(index.featureCount(), 1);
  Chunks chunks;
  EXPECT_TRUE(index.query((1u << 29) - 1, 4000000000u, chunks));  // clipped to the limit
  EXPECT_FALSE(index.query(1u << 29, 4000000000u, chunks));
}

TEST(TabixIndexTest, QueryUsesBinsAndTheLinearIndex) {
  Tabix::Index index("chr1");
  index.setOffset(0);
  index.add(10, 20, 100);
  index.add(16400, 16500, 200);   // window 1, bin 4682
  index.add(40000, 40100, 300);   // window 2, bin 4683
  index.add(40050, 200000, 400);  // bin 73 (level 3: [0, 2^20))
  Chunks chunks;
  ASSERT_TRUE(index.query(0, 100, chunks));
  EXPECT_EQ(chunks, (Chunks{{0, 100}, {300, 400}}));
  chunks.clear();
  // Bin 4681 is out of range; bins 73 and 4683 give touching chunks.
  ASSERT_TRUE(index.query(40000, 40001, chunks));
  EXPECT_EQ(chunks, (Chunks{{200, 400}}));
  chunks.clear();
  EXPECT_FALSE(Tabix::Index("empty").query(0, 100, chunks));
  Tabix::Index sparse("chr2");
  sparse.setOffset(0);
  sparse.add(10, 20, 100);
  EXPECT_FALSE(sparse.query(1000000, 1000100, chunks));  // no bin in range
}

TEST(TabixIndexTest, LinearOffsetDropsChunksEndingBeforeIt) {
  Tabix::Index index("chr1");
  index.setOffset(0);
  index.add(100, 20000, 100);    // bin 585, windows 0 and 1
  index.add(30000, 30010, 200);  // bin 4682, window 1
  index.add(40000, 40010, 300);  // bin 4683, window 2 begins at offset 200
  Chunks chunks;
  ASSERT_TRUE(index.query(40000, 40005, chunks));
  EXPECT_EQ(chunks, (Chunks{{200, 300}}));  // bin 585's chunk ends before 200
  chunks.clear();
  ASSERT_TRUE(index.query(30000, 30005, chunks));
  EXPECT_EQ(chunks, (Chunks{{0, 200}}));
}

TEST(TabixIndexTest, MergeTranslatesAfterExistingData) {
  Tabix::Index shard1("chr1"), shard2("chr1");
  shard1.setOffset(500);
  shard1.add(100, 200, 600);
  shard1.add(20000, 20100, 700);
  shard2.setOffset(50);
  shard2.add(20050, 20150, 150);  // same bin as shard1's last record
  shard2.add(70000, 70100, 250);  // window 4

  Tabix::Index merged("chr1");
  merged.setOffset(1000);
  merged.add(shard1, BlockMap{});  // +500
  EXPECT_EQ(merged.linearOffsets(), (Offsets{1000, 1100}));
  EXPECT_EQ(merged.endOffset(), 1200);
  merged.add(shard2, indextest::blockMap({{50, 5000}}));
  // shard2's windows 2 and 3 hold no record start: they point at the next one.
  EXPECT_EQ(merged.linearOffsets(), (Offsets{1000, 1100, 5100, 5100, 5100}));
  EXPECT_EQ(merged.endOffset(), 5200);
  EXPECT_EQ(merged.featureCount(), 4);
  EXPECT_EQ(merged.bins().at(4682), (Chunks{{1100, 1200}, {5000, 5100}}));
  Chunks chunks;
  ASSERT_TRUE(merged.query(20060, 20070, chunks));
  EXPECT_EQ(chunks, (Chunks{{1100, 1200}, {5000, 5100}}));

  // Merging into a fresh index: its earlier windows repeat the first offset.
  Tabix::Index fresh("chr1");
  fresh.setOffset(0);
  fresh.add(shard2, BlockMap{});
  EXPECT_EQ(fresh.linearOffsets(), (Offsets{0, 0, 100, 100, 100}));
}

TEST(TabixIndexTest, ShiftMovesTheStart) {
  Tabix::Index index("chr1");
  index.setOffset(0);
  index.add(10, 20, 100);
  index.add(30, 40, 200);
  index.add(20000, 20010, 300);
  index.shift(1, 150);
  EXPECT_EQ(index.startOffset(), 150);
  EXPECT_EQ(index.featureCount(), 2);
  EXPECT_EQ(index.linearOffsets(), (Offsets{150, 200}));
  EXPECT_EQ(index.bins().at(4681), (Chunks{{150, 200}}));
  EXPECT_EQ(index.bins().at(4682), (Chunks{{200, 300}}));
  index.shift(0, 250);
  EXPECT_EQ(index.linearOffsets(), (Offsets{250, 250}));
  EXPECT_TRUE(index.bins().at(4681).empty());  // emptied, still listed
  EXPECT_EQ(index.bins().at(4682), (Chunks{{250, 300}}));
}

TEST(TabixIndexTest, CompactBinsFoldsSmallBins) {
  Tabix::Index index("chr1");
  index.setOffset(0);
  const std::int64_t block = 1 << 16;
  index.add(10, 20, 100);                     // bin 4681: tiny
  index.add(20000, 20010, 5 * block);         // bin 4682: 5 blocks
  index.add(200000, 200010, 5 * block + 10);  // bin 4693: tiny, parent 586
  Tabix::Index copy("chr1");
  copy.setOffset(0);
  copy.add(index, BlockMap{});

  index.compactBins(2, true);  // span in compressed blocks
  EXPECT_EQ(index.bins().count(4681), 0u);
  EXPECT_EQ(index.bins().count(4682), 1u);
  EXPECT_EQ(index.bins().count(4693), 0u);
  // 4681 went to 585, 4693 to 586; both moved on to 73, where the two chunks
  // together span 5 blocks and stay.
  EXPECT_EQ(index.bins().size(), 2u);
  EXPECT_EQ(index.bins().at(73), (Chunks{{0, 100}, {5 * block, 5 * block + 10}}));
  Chunks chunks;
  ASSERT_TRUE(index.query(200005, 200006, chunks));
  EXPECT_EQ(chunks, (Chunks{{5 * block, 5 * block + 10}}));

  copy.compactBins(0, true);  // full index: nothing folds
  EXPECT_EQ(copy.bins().size(), 3u);
}
