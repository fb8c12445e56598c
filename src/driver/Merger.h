// Merger.h: the merge thread of the execute phase, which hands each shard's
// results to the algorithms in genome order.
#pragma once
#include <vector>

class Algo;
class Sharder;

// Algo::processResult is only ever called from this thread, so an algorithm's
// merge state needs no lock. `sharder` and the algorithms must outlive it.
class Merger {
 public:
  Merger(Sharder& sharder, std::vector<Algo*> algos);

  // The thread body: returns once every shard's results have been merged.
  // Exceptions from the algorithms pass through.
  void operator()();

 private:
  Sharder& sharder_;
  std::vector<Algo*> algos_;  // in run order; the position is the algorithm index
};
