// SharderTest.cpp: cutting, traverse groups, stealing, the merge order and the
// waiting and waking of traversal threads, driven directly.
#include "driver/Sharder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/DriverOptions.h"
#include "driver/WorkItems.h"

namespace {

struct ItemSpec {
  const char* contig;
  std::uint32_t start, end;
  int workItem;  // -1: the item's own position
};

std::vector<Shard> makeItems(const std::vector<ItemSpec>& specs) {
  std::vector<Shard> items;
  for (const ItemSpec& s : specs) {
    Shard item;
    item.contig = s.contig;
    item.start = s.start;
    item.end = s.end;
    item.workItem = s.workItem < 0 ? static_cast<int>(items.size()) : s.workItem;
    items.push_back(item);
  }
  return items;
}

std::string name(const Shard& s) {
  return std::string(s.contig) + ":" + std::to_string(s.start) + "-" + std::to_string(s.end) +
         "#" + std::to_string(s.number);
}

void setOptions(DriverOptions& o, int threads, std::uint32_t shardSize) {
  o.threadCount = threads;
  o.shardSize = shardSize;
}

// Draws every shard on thread 0, stores them in reverse, and merges.
void drawStoreMerge(Sharder& sharder, std::string& drawn, std::string& merged) {
  std::vector<Shard> shards;
  Shard s;
  while (sharder.next(s, 0))
    shards.push_back(s);
  for (const Shard& shard : shards)
    drawn += name(shard) + " ";
  for (auto it = shards.rbegin(); it != shards.rend(); ++it)
    sharder.store(*it, {}, {});
  std::vector<Sharder::Entry> batch;
  while (sharder.takeReady(batch)) {
    for (const Sharder::Entry& e : batch)
      merged += std::to_string(e.shard.number) + " ";
    batch.clear();
  }
}

}  // namespace

TEST(SharderTest, CutFirstMergeLastForUnmappedReads) {
  struct Case {
    std::vector<ItemSpec> items;
    const char* drawn;
    const char* merged;
  };
  const std::vector<Case> cases = {
      {{{"chr1", 0, 250, -1}, {kNoCoorContig, 0, 0, -1}},
       "NO_COOR:0-0#0 chr1:0-100#1 chr1:100-200#2 chr1:200-250#3 ", "1 2 3 0 "},
      {{{kNoCoorContig, 0, 0, -1}, {kNoCoorContig, 0, 0, -1}}, "NO_COOR:0-0#0 NO_COOR:0-0#1 ",
       "0 1 "},
      // An empty item gives one empty shard; a short item one short shard.
      {{{"chr1", 5, 5, -1}, {"chr2", 0, 50, -1}, {"chr3", 40, 30, -1}},
       "chr1:5-5#0 chr2:0-50#1 chr3:40-30#2 ", "0 1 2 "},
      // One region cut by two --shard ranges: two items with one work-item
      // index, each merged in its own place.
      {{{"chr3", 0, 250, 2}, {"chr3", 500, 600, 2}, {kNoCoorContig, 0, 0, 3}},
       "NO_COOR:0-0#0 chr3:0-100#1 chr3:100-200#2 chr3:200-250#3 chr3:500-600#4 ",
       "1 2 3 4 0 "},
      // Near the 32-bit end of a contig the cursor must not wrap round.
      {{{"chrBig", 4294967000u, 4294967295u, -1}},
       "chrBig:4294967000-4294967100#0 chrBig:4294967100-4294967200#1 "
       "chrBig:4294967200-4294967295#2 ",
       "0 1 2 "},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn);
    DriverOptions o;
    setOptions(o, 1, 100);
    Sharder sharder(makeItems(c.items), o);
    std::string drawn, merged;
    drawStoreMerge(sharder, drawn, merged);
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(merged, c.merged);
  }
}

TEST(SharderTest, TraverseGroups) {
  struct Case {
    std::vector<ItemSpec> items;
    int groupRefLen, groupChrNum;
    std::vector<int> threads;  // the caller of each next()
    const char* drawn;
  };
  const std::vector<Case> cases = {
      // Groups of 300 bases: thread 0 holds shards 0-2, thread 1 shards 3-5.
      {{{"chr1", 0, 1000, -1}}, 250, 1, {0, 1, 0, 1}, "0 3 1 4 "},
      // A group ends at a second contig and at unmapped reads.
      {{{"chrA", 0, 200, -1}, {"chrB", 0, 200, -1}, {"chrC", 0, 100, -1},
        {kNoCoorContig, 0, 0, -1}},
       1000000, 1, {0, 1, 0, 1, 1, 0}, "0 1 4 2 3 5 "},
      // Empty shards add no bases: they never end a group of the default length.
      {{{"chrX", 5, 5, -1}, {"chrY", 0, 100, -1}}, 1, 1, {0, 1, 0}, "0 1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn);
    DriverOptions o;
    setOptions(o, 2, 100);
    o.groupRefLen = c.groupRefLen;
    o.groupChrNum = c.groupChrNum;
    Sharder sharder(makeItems(c.items), o);
    std::string drawn;
    Shard s;
    for (int t : c.threads)
      if (sharder.next(s, t))
        drawn += std::to_string(s.number) + " ";
    EXPECT_EQ(drawn, c.drawn);
  }
}

TEST(SharderTest, StealPolicies) {
  // Thread 0 holds A1-A9 (nine shards), thread 1 holds B1-B4 and C0 (five);
  // thread 2 runs out and steals.
  const std::vector<ItemSpec> items = {
      {"chrA", 0, 1000, -1}, {"chrB", 0, 500, -1}, {"chrC", 0, 300, -1}};
  const std::vector<std::vector<int>> queues = {{1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                {11, 12, 13, 14, 15}};
  for (int inter = 0; inter < 3; ++inter) {
    for (int intra = 0; intra < 3; ++intra) {
      SCOPED_TRACE(std::to_string(inter) + "/" + std::to_string(intra));
      DriverOptions o;
      setOptions(o, 3, 100);
      o.groupRefLen = 1000;
      o.interPolicy = inter;
      o.intraPolicy = intra;
      Sharder sharder(makeItems(items), o);
      Shard s;
      std::string drawn;
      for (int t : {0, 1, 2, 2})
        if (sharder.next(s, t))
          drawn += std::to_string(s.number) + " ";
      ASSERT_EQ(drawn, "0 10 16 17 ");

      // The same draws from the documented random sequence.
      unsigned short random[3] = {7919, 0, 0};
      std::size_t victim = inter == 0 ? 1 : inter == 1 ? 0 : nrand48(random) % 2;
      std::vector<int> q = queues[victim];
      int expected = intra == 0 ? q.front() : intra == 1 ? q.back() : q[nrand48(random) % q.size()];
      ASSERT_TRUE(sharder.next(s, 2));
      EXPECT_EQ(s.number, expected);
    }
  }
}

// A run of shards shorter than the shard size goes out as one batch while
// they fit in the shard size together: whole to one thread, never stolen in
// part, each but the last marked as continued ("+"); the batches depend on
// the order of cutting alone. Shard size 100: A0 A1 full, A2 (50) B (30) C
// (20) one batch, D (40) E (40) one, F (100) alone, G (10) alone.
TEST(SharderTest, SmallShardsGoOutInWholeBatches) {
  const std::vector<ItemSpec> items = {{"chrA", 0, 250, -1}, {"chrB", 0, 30, -1}, {"chrC", 0, 20, -1},
                                       {"chrD", 0, 40, -1},  {"chrE", 0, 40, -1}, {"chrF", 0, 100, -1},
                                       {"chrG", 0, 10, -1}};
  struct Case {
    const char* what;
    std::size_t items;  // the first this many of `items`
    int groupRefLen, intraPolicy;
    std::vector<int> threads;  // the caller of each next()
    const char* drawn;         // "-": that call found nothing
  };
  const std::vector<Case> cases = {
      {"a batch is taken whole by the thread that begins it", items.size(), 1, 0,
       {0, 1, 0, 1, 1, 0, 0, 1, 0, 1}, "0 1 2+ 5+ 6 3+ 4 7 8 - "},
      {"a thief takes the batch from its first shard", 3, 1000, 1, {0, 1, 1, 1, 0, 1}, "0 2+ 3+ 4 1 - "},
      {"the rest of a begun batch is never stolen", 3, 1000, 0, {0, 1, 1, 0, 1, 1}, "0 1 2+ - 3+ 4 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverOptions o;
    setOptions(o, 2, 100);
    o.groupRefLen = c.groupRefLen;
    o.groupChrNum = c.groupRefLen == 1 ? 1 : 100;
    o.intraPolicy = c.intraPolicy;
    Sharder sharder(makeItems({items.begin(), items.begin() + static_cast<std::ptrdiff_t>(c.items)}), o);
    std::string drawn;
    Shard s;
    for (int t : c.threads)
      drawn += sharder.next(s, t) ? std::to_string(s.number) + (s.batchContinues ? "+ " : " ") : "- ";
    EXPECT_EQ(drawn, c.drawn);
  }
}

// A batch's shard beyond the frontier never waits for room, however full the
// store: the thread holds the batch's following shards, which no other thread
// may take and which the merge may come to wait for.
TEST(SharderTest, ABatchsShardNeverWaitsForRoom) {
  DriverOptions o;
  setOptions(o, 2, 100);
  o.schedulerCapacity = 0;
  Sharder sharder(makeItems({{"chrA", 0, 100, -1}, {"chrB", 0, 30, -1}, {"chrC", 0, 20, -1}}), o);
  Shard first, batched;
  ASSERT_TRUE(sharder.next(first, 0));
  ASSERT_TRUE(sharder.next(batched, 1));
  ASSERT_EQ(batched.number, 1);
  ASSERT_TRUE(batched.batchContinues);

  std::atomic<bool> stored{false};
  std::thread beyond([&] {
    sharder.store(batched, {}, {});
    stored = true;
  });
  struct Joiner {
    std::thread& t;
    Sharder& s;
    Shard& first;
    ~Joiner() {
      if (!t.joinable()) return;
      s.store(first, {}, {});
      std::vector<Sharder::Entry> entries;
      s.takeReady(entries);
      for (std::size_t i = 0; i < entries.size(); ++i) s.release(0);
      t.join();
    }
  } joiner{beyond, sharder, first};
  for (int i = 0; i < 200 && !stored; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(stored);
}

// A thread that stored a shard beyond the frontier while the store is over
// capacity waits; storing the frontier shard does not wait; the waiting thread
// is woken only once the merge has brought both counts down to 80 %.
TEST(SharderTest, WaitsForRoomAndIsWokenByTheMerge) {
  struct Case {
    int capacity;
    std::int64_t memoryCapacity;
    int releasesBeforeWake;
  };
  for (const Case& c : {Case{0, 1000000, 1}, Case{1000000, 1000, 2}}) {
    SCOPED_TRACE(c.capacity);
    DriverOptions o;
    setOptions(o, 2, 100);
    o.schedulerCapacity = c.capacity;
    o.schedulerMemoryCapacity = c.memoryCapacity;
    Sharder sharder(makeItems({{"chr1", 0, 300, -1}}), o);
    Shard first, second;
    ASSERT_TRUE(sharder.next(first, 0));
    ASSERT_TRUE(sharder.next(second, 1));
    ASSERT_EQ(second.number, 1);
    Sharder::ShardCost cost;
    cost.resultBytes = 1024;

    std::atomic<bool> entering{false}, stored{false};
    std::thread beyond([&] {
      entering = true;
      sharder.store(second, {}, cost);
      stored = true;
    });
    // A failed check below must not leave the thread waiting unjoined (that
    // would abort the whole test program): free the store and join.
    struct Joiner {
      std::thread& t;
      Sharder& s;
      ~Joiner() {
        if (!t.joinable()) return;
        for (int i = 0; i < 4; ++i) s.release(1024);
        t.join();
      }
    } joiner{beyond, sharder};
    // On a loaded machine the thread may start late: it must be inside
    // store() before the frontier shard is stored.
    while (!entering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stored);
    sharder.store(first, {}, cost);  // the frontier shard: never waits

    std::vector<Sharder::Entry> batch;
    ASSERT_TRUE(sharder.takeReady(batch));
    ASSERT_EQ(batch.size(), 2u);
    for (int i = 1; i < c.releasesBeforeWake; ++i) {
      sharder.release(1024);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(stored);
    }
    sharder.release(1024);
    beyond.join();
    EXPECT_TRUE(stored);
  }
}

// A batch stored at once, before or after the shard in front of it, reaches
// the merge whole and in order, with every shard's charge.
TEST(SharderTest, ABatchStoredAtOnceMergesInOrder) {
  for (bool batchFirst : {true, false}) {
    SCOPED_TRACE(batchFirst);
    DriverOptions o;
    setOptions(o, 2, 100);
    Sharder sharder(makeItems({{"chrA", 0, 100, -1}, {"chrB", 0, 30, -1}, {"chrC", 0, 20, -1}, {"chrD", 0, 40, -1}}),
                    o);
    Shard first;
    ASSERT_TRUE(sharder.next(first, 0));
    std::vector<Sharder::Finished> batch;
    Shard s;
    while (sharder.next(s, 1)) {
      Sharder::ShardCost cost;
      cost.resultBytes = 10;
      batch.push_back({s, {}, cost});
    }
    ASSERT_EQ(batch.size(), 3u);
    ASSERT_TRUE(batch[0].shard.batchContinues && batch[1].shard.batchContinues);
    if (batchFirst) sharder.storeBatch(batch);
    sharder.store(first, {}, {});
    if (!batchFirst) sharder.storeBatch(batch);
    EXPECT_TRUE(batch.empty());

    std::string merged;
    std::vector<Sharder::Entry> entries;
    while (sharder.takeReady(entries)) {
      for (const Sharder::Entry& e : entries) merged += name(e.shard) + " ";
      entries.clear();
    }
    EXPECT_EQ(merged, "chrA:0-100#0 chrB:0-30#1 chrC:0-20#2 chrD:0-40#3 ");
  }
}
