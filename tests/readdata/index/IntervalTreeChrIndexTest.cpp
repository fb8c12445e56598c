// IntervalTreeChrIndexTest.cpp: grouping records into intervals, tree
// queries, merge and shift of the interval-tree .idx record.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "readdata/index/IndexTestUtil.h"
#include "readdata/index/IntervalTreeChrIndex.h"

using Chunks = std::vector<GenomeIndex::Chunk>;

// Records [10i, 10i + 5) ending at base + 100 (i + 1).
static std::unique_ptr<IntervalTreeChrIndex> build(int records, std::int64_t base = 0) {
  // Record i spans offsets base + 100i to base + 100(i + 1), so a record's number gives its
  // offsets directly: with base 0, record 700 begins at 70000.
  auto index = std::make_unique<IntervalTreeChrIndex>("chr1");
  // The first interval starts at this offset, because add is told where a record ends, not where
  // it begins.
  index->setOffset(base);
  for (int i = 0; i < records; ++i) index->add(i * 10, i * 10 + 5, base + (i + 1) * 100);
  // Without finish the records after the last full 600 would stay pending and have no interval.
  index->finish();
  return index;
}

TEST(IntervalTreeChrIndexTest, GroupsSixHundredRecordsPerInterval) {
  auto built = build(1200);
  IntervalTreeChrIndex& index = *built;
  ASSERT_EQ(index.intervals().size(), 3u);
  const auto& a = index.intervals()[0];
  EXPECT_EQ(a.start, 0u);
  EXPECT_EQ(a.end, 5995u);  // the 600th record's end
  EXPECT_EQ(a.startOffset, 0);
  EXPECT_EQ(a.endOffset, 60000);
  EXPECT_EQ(index.intervals()[1].startOffset, 60000);
  // The interval closed by finish holds no record: its offset range is empty.
  bool emptyRange = false;
  for (const auto& e : index.intervals()) emptyRange |= e.startOffset == e.endOffset;
  EXPECT_TRUE(emptyRange);
  EXPECT_EQ(index.featureCount(), 1200);
  // The last record started at 11990, so a start of 5 goes backwards in a finished index and must
  // throw.
  EXPECT_THROW(index.add(5, 6, 0), std::logic_error);
}

TEST(IntervalTreeChrIndexTest, QueryFindsOverlappingIntervals) {
  auto built = build(1500);
  const IntervalTreeChrIndex& index = *built;  // intervals [0,5995) [6000,11995) [12000,14995)
  struct Case {
    std::uint32_t start, end;
    Chunks expected;
  };
  // Answers are whole intervals: 0-1 touches one record yet gets the offsets of all 600. Ranges
  // are half-open, so 5995 is already outside the first interval and 6000 is not yet reached.
  const Case cases[] = {
      {0, 1, {{0, 60000}}},
      {5995, 6000, {}},             // between two intervals
      {5990, 6001, {{0, 120000}}},  // touching ranges join
      {13000, 20000, {{120000, 150000}}},
      {15000, 16000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    Chunks chunks;
    EXPECT_EQ(index.query(c.start, c.end, chunks), !c.expected.empty());
    EXPECT_EQ(chunks, c.expected);
  }
  IntervalTreeChrIndex empty("chr2");
  Chunks chunks;
  EXPECT_FALSE(empty.query(0, 100, chunks));
}

TEST(IntervalTreeChrIndexTest, MergeTranslatesAndRestartsPending) {
  auto shard = build(700, 1000);
  IntervalTreeChrIndex merged("chr1");
  merged.setOffset(5000);
  // An empty map means appended data, so offsets move by 5000 - 1000 = 4000. The shard's intervals
  // [1000, 61000) and [61000, 71000) become [5000, 65000) and [65000, 75000).
  merged.add(*shard, BlockMap{});
  EXPECT_EQ(merged.featureCount(), 700);
  EXPECT_EQ(merged.endOffset(), 5000 + 70000);
  ASSERT_EQ(merged.intervals().size(), 2u);
  EXPECT_EQ(merged.intervals()[0].startOffset, 5000);
  // A record added after the merge opens a new interval at the merged end.
  merged.add(7000, 7100, 75100);
  merged.finish();
  ASSERT_EQ(merged.intervals().size(), 3u);
  EXPECT_EQ(merged.intervals()[2].startOffset, 75000);
  EXPECT_EQ(merged.intervals()[2].endOffset, 75100);
  Chunks chunks;
  ASSERT_TRUE(merged.query(7050, 7060, chunks));
  // The shard's last record ends at 6995, so the new interval alone overlaps 7050-7060.
  EXPECT_EQ(chunks, (Chunks{{75000, 75100}}));
}

TEST(IntervalTreeChrIndexTest, ShiftDropsAndClipsLeadingIntervals) {
  auto built = build(1300);
  IntervalTreeChrIndex& index = *built;  // [0,60000) [60000,120000) [120000,130000)
  // Drops 700 records, the next of which begins at 70000. The first interval ends at 60000 and
  // goes; the second is clipped to start at 70000; the third is untouched, leaving 1300 - 700 =
  // 600 records.
  index.shift(700, 70000);
  ASSERT_EQ(index.intervals().size(), 2u);
  EXPECT_EQ(index.intervals()[0].startOffset, 70000);
  EXPECT_EQ(index.intervals()[1].startOffset, 120000);
  EXPECT_EQ(index.startOffset(), 70000);
  EXPECT_EQ(index.featureCount(), 600);
}
