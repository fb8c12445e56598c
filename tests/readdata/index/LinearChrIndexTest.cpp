// LinearChrIndexTest.cpp: bins of the linear .idx record, its query, merge,
// shift and coarsening.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "readdata/index/IndexTestUtil.h"
#include "readdata/index/LinearChrIndex.h"

using Chunks = std::vector<GenomeIndex::Chunk>;
using Offsets = std::vector<std::int64_t>;

TEST(LinearChrIndexTest, BinsPointAtTheNextRecordStart) {
  LinearChrIndex index("chr1", 8000);
  index.setOffset(1000);
  index.add(100, 200, 1100);
  index.add(16100, 16300, 1250);
  // Bin 1 holds no record start: it gets the offset of the record in bin 2.
  EXPECT_EQ(index.binOffsets(), (Offsets{1000, 1100, 1100}));
  // finish appends the end offset as one more entry, so the last bin has an end too: bin 2 runs
  // from 1100 to 1250.
  index.finish();
  EXPECT_EQ(index.binOffsets(), (Offsets{1000, 1100, 1100, 1250}));
  EXPECT_EQ(index.featureCount(), 2);
  EXPECT_EQ(index.longestFeature(), 200);
  EXPECT_EQ(index.lastStart(), 16100u);
  // The start 16000 lies before the last start 16100, and bins rely on records coming in start
  // order.
  EXPECT_THROW(index.add(16000, 16100, 1300), std::logic_error);
}

TEST(LinearChrIndexTest, QueryReadsFromTheBinOfTheLongestRecordBack) {
  LinearChrIndex index("chr1", 8000);
  index.setOffset(0);
  index.add(100, 5100, 10);  // longest feature 5000
  index.add(9000, 9001, 20);
  index.add(17000, 17001, 30);
  index.finish();  // entries {0, 10, 20, 30}
  Chunks chunks;
  // Going back by the longest feature is what finds a record that starts in an earlier bin and
  // reaches into the query.
  ASSERT_TRUE(index.query(20000, 20001, chunks));  // (20000 - 5000) / 8000 = bin 1
  EXPECT_EQ(chunks, (Chunks{{10, 30}}));
  chunks.clear();
  ASSERT_TRUE(index.query(10, 11, chunks));  // start below the longest feature: bin 0
  // The chunk runs to the final entry, 30, although bin 0 ends at 10: the query's end does not
  // narrow it.
  EXPECT_EQ(chunks, (Chunks{{0, 30}}));
  chunks.clear();
  // (40000 - 5000) / 8000 = 4, while the last entry has index 3.
  EXPECT_FALSE(index.query(40000, 40001, chunks));  // bin 4 lies beyond the entries
  EXPECT_TRUE(chunks.empty());
  LinearChrIndex empty("chr2", 8000);
  EXPECT_FALSE(empty.query(0, 10, chunks));
}

TEST(LinearChrIndexTest, OptimizeWidensBins) {
  auto build = [](std::int32_t width) {
    auto index = std::make_unique<LinearChrIndex>("c", width);
    index->setOffset(0);
    // Ten records start in each bin and share one end offset, so bins 0, 1 and 2 begin at 0, 100
    // and 200 and the data ends at 300.
    for (int i = 0; i < 30; ++i) index->add(i * width / 10, i * width / 10 + 1, (i / 10 + 1) * 100);
    index->finish();
    return index;
  };
  auto index = build(8000);
  ASSERT_EQ(index->binOffsets(), (Offsets{0, 100, 200, 300}));
  // floor(100 * 300 / (100 * 30)) = 10: one bin of 80000 keeps {0, 300}.
  index->optimize(100);
  EXPECT_EQ(index->binOffsets(), (Offsets{0, 300}));
  EXPECT_EQ(index->binWidth(), 80000);

  auto full = build(8000);
  full->optimize(0);  // fullIndex
  EXPECT_EQ(full->binOffsets(), (Offsets{0, 100, 200, 300}));
  auto widest = build(LinearChrIndex::kMaxBinWidth);
  widest->optimize(100);
  // A bin already at the maximum width is not widened, so the four entries stay.
  EXPECT_EQ(widest->binWidth(), LinearChrIndex::kMaxBinWidth);
  EXPECT_EQ(widest->binOffsets().size(), 4u);
}

TEST(LinearChrIndexTest, MergeTranslatesAndFillsBinsBeforeTheOther) {
  LinearChrIndex shard("chr1", 8000);
  shard.setOffset(1000);
  shard.add(40000, 40010, 1200);  // bin 5
  shard.add(50000, 50010, 1500);  // bin 6
  shard.finish();

  LinearChrIndex merged("chr1", 8000);
  merged.setOffset(4000);
  merged.add(shard, BlockMap{});  // appended: offsets move by 4000 - 1000
  EXPECT_EQ(merged.firstBin(), 0);
  // Bins 0 to 4 lie before the shard's first bin and take its translated start, 1000 + 3000 =
  // 4000. Bin 6 is 1200 + 3000 = 4200. The end, 4500, is not an entry until finish.
  EXPECT_EQ(merged.binOffsets(), (Offsets{4000, 4000, 4000, 4000, 4000, 4000, 4200}));
  EXPECT_EQ(merged.endOffset(), 4500);
  EXPECT_EQ(merged.featureCount(), 2);

  LinearChrIndex next("chr1", 8000);
  next.setOffset(0);
  next.add(50005, 50020, 300);
  next.add(70000, 70001, 400);  // bin 8
  next.finish();
  // The map sends 0 to 9000, so the record in bin 8 moves from 300 to 9300. Bin 6 keeps 4200, the
  // earlier offset, since taking 9000 would hide the shard's record at 50000 from queries.
  merged.add(next, indextest::blockMap({{0, 9000}}));
  // Bin 6 was there already; bins 7 and 8 come from `next`.
  EXPECT_EQ(merged.binOffsets(), (Offsets{4000, 4000, 4000, 4000, 4000, 4000, 4200, 9300, 9300}));
  EXPECT_EQ(merged.endOffset(), 9400);
  merged.finish();
  Chunks chunks;
  // The longest feature is now 15, so the search starts at (69000 - 15) / 8000 = bin 8.
  ASSERT_TRUE(merged.query(69000, 69001, chunks));
  EXPECT_EQ(chunks, (Chunks{{9300, 9400}}));

  LinearChrIndex other("chr1", 16000);
  other.setOffset(0);
  other.add(1, 2, 10);
  other.finish();
  // An entry's position stands for a multiple of the bin width, so entries of 8000 and 16000
  // cannot be lined up.
  EXPECT_THROW(merged.add(other, BlockMap{}), std::logic_error);  // bin widths differ
}

TEST(LinearChrIndexTest, ShiftForgetsLeadingRecords) {
  LinearChrIndex index("chr1", 8000);
  index.setOffset(0);
  index.add(100, 200, 50);
  index.add(8100, 8200, 120);
  index.add(16100, 16200, 200);
  index.finish();  // {0, 50, 120, 200}
  // The third record begins at 120. Entries below that are raised to it and none are removed, so
  // bin numbers still match positions on the contig.
  index.shift(2, 120);
  EXPECT_EQ(index.binOffsets(), (Offsets{120, 120, 120, 200}));
  EXPECT_EQ(index.startOffset(), 120);
  EXPECT_EQ(index.featureCount(), 1);
}
