// Walker.h: the traversal loop of one worker thread in the execute phase.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "readdata/ref/Contig.h"

class Algo;
class Sharder;
class thread_coop;
struct DriverOptions;

// Takes shards from the Sharder until none is left, steps one engine per
// algorithm through each shard window by window (or through the unmapped reads
// in batches), and stores the shard's results for the in-order merge. Works on
// its own copies of the reference handle and the read cache. Everything passed
// in must outlive the call of operator().
class Walker {
 public:
  // What the walkers of a run met of reads stored without bases: how many
  // mapped ones they passed (each once, in the window where it starts), and
  // whether an algorithm's fetch of reads with bases left one out.
  struct WithoutBases {
    std::atomic<std::int64_t> reads{0};
    std::atomic<bool> withheld{false};
  };

  Walker(Sharder& sharder, const std::vector<Contig>& contigs, const ContigNameIndex& contigIndex,
         const DriverOptions& options, std::vector<Algo*> algos, thread_coop* pool,
         int threadIndex, WithoutBases* withoutBases = nullptr);

  // The whole traversal of one thread. Throws std::invalid_argument when the
  // run has neither a reference nor read inputs (once it has a shard to
  // traverse), std::runtime_error for a shard
  // on an unknown contig; exceptions from the engines pass through.
  void operator()();

 private:
  Sharder& sharder_;
  const std::vector<Contig>& contigs_;
  const ContigNameIndex& contigIndex_;
  const DriverOptions& options_;
  std::vector<Algo*> algos_;  // in run order; the position is the algorithm index
  thread_coop* pool_;
  int threadIndex_;
  WithoutBases* withoutBases_;
};
