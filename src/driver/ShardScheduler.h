// ShardScheduler.h: hands shards to the traversal threads from one queue per
// thread, filled with groups of neighbouring shards, and lets a thread steal
// from another's queue once nothing is left to cut. Runs of small shards go
// out as batches, whole, to one thread.
#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "algo/Shard.h"

struct DriverOptions;

// Every operation but taking the rest of a begun batch takes or expects the one
// mutex, so the random choices of the steal policies depend only on the order
// in which threads reach them.
class ShardScheduler {
 public:
  // Reads the thread count, the traverse group limits and the steal policies.
  explicit ShardScheduler(const DriverOptions& options);
  virtual ~ShardScheduler();
  ShardScheduler(const ShardScheduler&) = delete;
  ShardScheduler& operator=(const ShardScheduler&) = delete;

  // The next shard for thread `threadIndex` (0 to thread count - 1): the rest
  // of a batch it has begun, else one from its queue, else a stolen one. With
  // `earliest`, instead of its queue the queued shard of the smallest number.
  // False when no shard is left. Takes the mutex.
  virtual bool next(Shard& out, int threadIndex, bool earliest = false);

 protected:
  using Queue = std::deque<Shard>;  // used first in, first out by its owner

  // Cuts the next shard in order; false once everything is cut. Mutex held.
  virtual bool cutNext(Shard& out) = 0;
  // Empties `queue` and cuts one traverse group into it, and a batch of small
  // shards whole; false when nothing was left to cut. Mutex held.
  virtual bool refillQueue(Queue& queue);
  // The shard cut and put back by the last refill, else cutNext.
  bool cutBuffered(Shard& out);
  // next() for a caller that holds the mutex.
  bool nextLocked(Shard& out, int threadIndex, bool earliest);
  // The next shard of the batch thread `threadIndex` has begun, if any. Needs
  // no mutex: only that thread ever touches its batch's rest.
  bool takeBatchRest(Shard& out, int threadIndex);

  std::mutex mutex_;

 private:
  bool steal(Shard& out, int threadIndex);
  // Takes the shard at `at` (a batch's first) out of `queue` into `out`, and
  // the rest of its batch into the thread's own rest.
  void take(Queue& queue, Queue::iterator at, Shard& out, int threadIndex);

  std::vector<Queue> queues_;
  std::vector<Queue> batchRest_;  // per thread: the batch it is working through
  std::uint32_t batchBases_;  // a batch ends once its shards span this many bases
  // A shard cut to see whether it joins a batch, and it did not: the first of
  // the next refill.
  std::optional<Shard> uncut_;
  unsigned short random_[3];
  int groupRefLen_;
  int groupChrNum_;
  int interPolicy_;  // 0 least, 1 most, 2 random
  int intraPolicy_;  // 0 first, 1 last, 2 random
};
