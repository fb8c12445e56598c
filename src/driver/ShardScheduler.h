// ShardScheduler.h: hands shards to the traversal threads from one queue per
// thread, filled with groups of neighbouring shards, and lets a thread steal
// from another's queue once nothing is left to cut.
#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "algo/Shard.h"

struct DriverOptions;

// Every operation takes or expects the one mutex, so the random choices of the
// steal policies depend only on the order in which threads reach them.
class ShardScheduler {
 public:
  // Reads the thread count, the traverse group limits and the steal policies.
  explicit ShardScheduler(const DriverOptions& options);
  virtual ~ShardScheduler();
  ShardScheduler(const ShardScheduler&) = delete;
  ShardScheduler& operator=(const ShardScheduler&) = delete;

  // The next shard for thread `threadIndex` (0 to thread count - 1), or with
  // -1 the queued shard of the smallest number. False when no shard is left.
  // Takes the mutex.
  virtual bool next(Shard& out, int threadIndex);

 protected:
  using Queue = std::deque<Shard>;  // used first in, first out by its owner

  // Cuts the next shard in order; false once everything is cut. Mutex held.
  virtual bool cutNext(Shard& out) = 0;
  // Empties `queue` and cuts one traverse group into it; false when nothing
  // was left to cut. Mutex held.
  virtual bool refillQueue(Queue& queue);
  // next() for a caller that holds the mutex.
  bool nextLocked(Shard& out, int threadIndex);

  std::mutex mutex_;

 private:
  bool steal(Shard& out);

  std::vector<Queue> queues_;
  unsigned short random_[3];
  int groupRefLen_;
  int groupChrNum_;
  int interPolicy_;  // 0 least, 1 most, 2 random
  int intraPolicy_;  // 0 first, 1 last, 2 random
};
