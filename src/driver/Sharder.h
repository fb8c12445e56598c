// Sharder.h: the run's scheduler: cuts the work items into shards, hands them
// out (unmapped reads first), and holds each shard's results until the merge
// thread takes them in genome order (unmapped reads last), pausing traversal
// threads while too many results wait.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "driver/ShardScheduler.h"

// Shared by every traversal thread and the merge thread; all state is guarded
// by the one mutex. Lives from the start of the execute phase until the merge
// thread is joined.
class Sharder : public ShardScheduler {
 public:
  // One result per algorithm, null where an engine returned none.
  using Results = std::vector<std::unique_ptr<Algo::Result>>;
  struct Entry {
    Shard shard;
    Results results;
  };
  // What a traversal thread spent on one shard.
  struct ShardCost {
    std::int64_t resultBytes = 0;  // sum of Algo::Result::size over the results
    std::uint64_t userMicros = 0;
    std::uint64_t sysMicros = 0;
  };

  // `items` in region order, any "NO_COOR" items last; their interval pointers
  // must outlive the Sharder. Reads the shard size, the capacities, the thread
  // count and what ShardScheduler reads from `options`.
  Sharder(std::vector<Shard> items, const DriverOptions& options);
  ~Sharder() override;

  // With fewer than two traversal threads outside store(), hands out the
  // queued shard of the smallest number, so the one thread still going works
  // towards what the merge waits for.
  bool next(Shard& out, int threadIndex, bool earliest = false) override;

  // A traversal thread's end of a shard: charges the results, reports
  // progress, stores them, advances the ready frontier, and then waits while
  // the store is over capacity and this shard lies beyond the frontier (unless
  // every other traversal thread is inside store() too, or the shard's batch
  // goes on).
  void store(const Shard& shard, Results results, const ShardCost& cost);
  // One finished shard a traversal thread holds until its batch ends.
  struct Finished {
    Shard shard;
    Results results;
    ShardCost cost;
  };
  // Stores a batch's shards, in order, as store() would one by one, under one
  // lock: a run over a draft assembly has a shard per contig. Only the last
  // may wait for room. Empties `batch`.
  void storeBatch(std::vector<Finished>& batch);

  // The merge thread: moves every ready entry, in merge order, into `out`,
  // waiting while none is ready. False once every shard has been merged.
  // While it waits it writes the first progress line when that is due and no
  // shard has finished to write it.
  bool takeReady(std::vector<Entry>& out);
  // The merge thread, after handing entries on: returns their charge and wakes
  // the waiting traversal threads once the store is down to 80 % of both
  // capacities.
  void release(std::int64_t resultBytes);

  std::int64_t totalBases() const { return totalBases_; }

 protected:
  bool cutNext(Shard& out) override;

 private:
  // Store key: the position of the shard's own work item, then its number.
  // (A region cut by --shard ranges gives several items with one work-item
  // index, so the index cannot stand for the position.)
  using Key = std::pair<std::int32_t, std::int32_t>;

  // store() of `count` shards; only the last may wait.
  void storeAll(Finished* first, std::size_t count);
  void advanceReady();
  bool isReady(const Key& key) const;
  void reportProgress(const Shard& shard, const Key& key);
  void writeProgress(std::int64_t percent);

  std::vector<Shard> items_;
  std::uint32_t shardSize_;
  std::uint32_t capacity_;
  std::uint32_t capacity80_;
  std::int64_t totalBases_ = 0;
  std::int64_t basesDone_ = 0;
  std::int64_t memoryInUse_ = 0;
  std::int64_t memoryCapacity_;
  std::int64_t memoryCapacity80_;

  // Cut cursor. Items [0, limit) are cut in order; when unmapped-read items
  // trail ordinary ones they are cut first, and wrap_ ordinary items follow.
  std::int32_t currentItem_ = -1;  // -1 once everything is cut
  std::int32_t wrap_ = 0;
  std::int32_t limit_ = 0;
  std::int32_t openItem_ = -1;  // the item whose number range is still open
  std::int32_t nextNumber_ = 0;
  std::uint32_t nextStart_ = 0;
  std::vector<std::int32_t> numberToItem_;  // shard number -> item position

  // Merge frontier: every shard before (readyItem_, readyNumber_) in merge
  // order is stored or merged. readyItem_ is -1 past the last item;
  // readyNumber_ is -1 until the ordinary items start.
  std::int32_t readyItem_ = -1;
  std::int32_t readyNumber_ = 0;
  // Per item: {first shard number, one past the last}; the end is -1 until cut.
  std::vector<std::pair<std::int32_t, std::int32_t>> itemRanges_;

  std::map<Key, Entry> store_;
  std::condition_variable mergeCv_;
  std::condition_variable walkerCv_;
  std::int32_t activeWalkers_;  // traversal threads outside store()
  std::uint64_t userMicros_ = 0;
  std::uint64_t sysMicros_ = 0;
  double startTime_;

  // Progress lines name the furthest shard with bases finished so far, in
  // merge order, so that they never go back when shards finish out of order;
  // the unmapped reads have no position to name. Null until one finished.
  Key furthest_{-1, -1};
  const char* furthestContig_ = nullptr;
  std::uint32_t furthestStart_ = 0;
  // The first line comes this soon even when no 5 % step has been passed.
  std::chrono::steady_clock::time_point firstLineDue_;
  bool reported_ = false;
};
