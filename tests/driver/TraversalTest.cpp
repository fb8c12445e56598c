// TraversalTest.cpp: whole execute phases run in-process over the small test
// reference with the recording algorithm: every thread count, steal policy,
// shard, window and group size must give the same record, shard for shard and
// window for window, as worked out independently.
#include <getopt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TraversalExpect.h"
#include "base/threads/ThreadCoop.h"
#include "driver/DriverOptions.h"
#include "driver/RunInputs.h"
#include "driver/RunPhases.h"
#include "driver/RunState.h"
#include "readdata/ref/IntervalList.h"
#include "testalgos/RecordAlgo.h"
#include "testutil/Argv.h"

using namespace traversal_expect;

namespace {

struct Params {
  int threads = 1;
  std::uint32_t shardSize = 1000000;
  std::uint32_t windowSize = 1000;
  int groupRefLen = 1;
  int groupChrNum = 1;
  int interPolicy = 2;
  int intraPolicy = 1;
  int capacity = 1000000;
  std::int64_t memoryCapacity = 6442450944;
  std::string intervals;  // region strings, or none
  std::vector<std::string> algoArgs;  // after "_Record"
  bool groupGiven = true;  // as --traverse_group_ref_len; else the run chooses
  int* groupUsed = nullptr;  // receives the group length the run used
};

std::string describe(const Params& s) {
  return "threads " + std::to_string(s.threads) + " shard " + std::to_string(s.shardSize) +
         " window " + std::to_string(s.windowSize) + " group " + std::to_string(s.groupRefLen) +
         "/" + std::to_string(s.groupChrNum) + " policies " + std::to_string(s.interPolicy) + "/" +
         std::to_string(s.intraPolicy);
}

// The execute phase alone, on a pool whose workers stop quickly once it ends.
std::string traverse(const Params& s) {
  RunState run;
  DriverOptions& o = run.options;
  o.referencePath = kWalkFasta;
  o.mode = kModeNormal;
  o.threadCount = s.threads;
  o.shardSize = s.shardSize;
  o.windowSize = s.windowSize;
  o.groupRefLen = s.groupRefLen;
  o.groupRefLenGiven = s.groupGiven;
  o.groupChrNum = s.groupChrNum;
  o.interPolicy = s.interPolicy;
  o.intraPolicy = s.intraPolicy;
  o.schedulerCapacity = s.capacity;
  o.schedulerMemoryCapacity = s.memoryCapacity;
  if (!s.intervals.empty()) {
    o.intervals = std::make_unique<IntervalList>();
    EXPECT_TRUE(o.intervals->parseRegions(s.intervals.c_str()));
    o.intervals->sortMerge();
    o.intervals->getContigRanges(o.intervalRanges);
  }
  run.pool = std::make_unique<thread_coop>();
  run.context.mode = o.mode;
  run.context.pool = run.pool.get();
  openRunInputs(run);

  std::vector<std::string> words{"_Record"};
  words.insert(words.end(), s.algoArgs.begin(), s.algoArgs.end());
  std::vector<char*> argv = argvOf(words);
  optind = 0;
  run.algos.push_back(
      std::make_unique<RecordAlgo>(&run.context, static_cast<int>(words.size()), argv.data()));

  std::atomic<bool> running{true};
  thread_coop* pool = run.pool.get();
  for (int i = 0; i < s.threads; ++i)
    pool->startWorker([pool, &running] {
      while (running)
        pool->run(10);
    });
  runExecutePhase(run);
  running = false;
  pool->release();
  pool->join();
  if (s.groupUsed) *s.groupUsed = o.groupRefLen;
  return static_cast<const RecordAlgo&>(*run.algos[0]).record();
}

class TraversalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedProgress_ = progressLevel;
    progressLevel = 0;  // progress lines are checked by the whole-run tests
  }
  void TearDown() override { progressLevel = savedProgress_; }

  const Fasta fasta_ = loadFasta(kWalkFasta);

 private:
  int savedProgress_ = 1;
};

// Region strings are 1-based: chrA:101-400 is [100, 400). chrC:10-40 runs past
// its 17 bases; chrD:5 lies wholly past the end of its one base.
const char kClampedIntervals[] = "chrE:2001-2100,chrA:101-400,chrA:351-700,chrA:1001-1200,chrC:10-40,chrD:5";
// The work items they become, in contig order.
const std::vector<Item> kClampedItems = {
    {"chrA", 100, 700, 0, 100, 700}, {"chrA", 1000, 1200, 1, 1000, 1200}, {"chrC", 9, 17, 2, 9, 17},
    {"chrD", 4, 1, 3, 4, 1},         {"chrE", 2000, 2100, 4, 2000, 2100}};

}  // namespace

TEST_F(TraversalTest, SameRecordForEveryThreadCountPolicyAndSize) {
  ASSERT_EQ(fasta_.size(), 5u);
  std::mt19937 random(7919);
  for (int threads : {1, 2, 8, 16}) {
    for (int inter = 0; inter < 3; ++inter) {
      for (int intra = 0; intra < 3; ++intra) {
        Params s;
        s.threads = threads;
        s.interPolicy = inter;
        s.intraPolicy = intra;
        s.shardSize = 1 + random() % 700;
        s.windowSize = 1 + random() % 300;
        // Larger groups fill the queues, so that idle threads do steal.
        s.groupRefLen = random() % 2 ? 1 : 1 + static_cast<int>(random() % 3000);
        s.groupChrNum = 1 + static_cast<int>(random() % 3);
        const bool unmapped = random() % 2;
        if (unmapped)
          s.algoArgs = {"--unmapped"};
        SCOPED_TRACE(describe(s) + (unmapped ? " unmapped" : ""));
        std::string expected =
            expectedRecord(wholeContigs(fasta_, unmapped), fasta_, s.shardSize, s.windowSize);
        ASSERT_EQ(traverse(s), expected);
      }
    }
  }
}

TEST_F(TraversalTest, IntervalsAreClampedAndCoveredOnce) {
  Params s;
  s.threads = 8;
  s.shardSize = 97;
  s.windowSize = 13;
  s.groupRefLen = 500;
  s.intervals = kClampedIntervals;
  s.algoArgs = {"--unmapped"};
  const std::vector<Item>& items = kClampedItems;
  for (int threads : {1, 16}) {
    s.threads = threads;
    SCOPED_TRACE(threads);
    std::string record = traverse(s);
    EXPECT_EQ(record, expectedRecord(items, fasta_, s.shardSize, s.windowSize));
    std::string faults;
    auto cover = coverage(record, fasta_, faults);
    EXPECT_EQ(faults, "");
    for (const Item& it : items)
      for (std::uint32_t p = it.start; p < it.end; ++p)
        ASSERT_EQ(cover[it.contig][p]--, 1) << it.contig << ":" << p;
    for (const auto& [contig, counts] : cover)
      for (std::size_t p = 0; p < counts.size(); ++p)
        ASSERT_EQ(counts[p], 0) << contig << ":" << p;
  }
}

// Given no group length, a run over intervals groups neighbours over 1/64 of
// the genome they stretch over (for the clamped intervals chrA 100-1200, chrC
// 9-17, chrE 2000-2100: 1208 bases, so 18); a run over whole contigs keeps one shard per
// group. The records are those of any other schedule.
TEST_F(TraversalTest, AnIntervalRunGivenNoGroupLengthGroupsNeighbours) {
  Params s;
  s.threads = 8;
  s.shardSize = 97;
  s.windowSize = 13;
  s.groupGiven = false;
  int used = 0;
  s.groupUsed = &used;
  s.intervals = kClampedIntervals;
  EXPECT_EQ(traverse(s), expectedRecord(kClampedItems, fasta_, s.shardSize, s.windowSize));
  EXPECT_EQ(used, 18);

  s.intervals.clear();
  EXPECT_EQ(traverse(s), expectedRecord(wholeContigs(fasta_, false), fasta_, s.shardSize, s.windowSize));
  EXPECT_EQ(used, 1);
}

// A slow merge with room for two results (and almost no bytes) makes threads
// wait for the merge; nothing may hang and nothing may change. Pool tasks that
// engines wait for must still be run by the threads that help.
TEST_F(TraversalTest, BackPressureAndEngineTasks) {
  Params s;
  s.threads = 8;
  s.shardSize = 150;
  s.windowSize = 40;
  s.capacity = 2;
  s.memoryCapacity = 3000;
  s.algoArgs = {"--merge_delay_us", "300", "--tasks", "--unmapped"};
  std::string expected = expectedRecord(wholeContigs(fasta_, true), fasta_, 150, 40);
  EXPECT_EQ(traverse(s), expected);
  s.capacity = 1000000;
  s.memoryCapacity = 1;
  s.intraPolicy = 2;
  EXPECT_EQ(traverse(s), expected);
}
