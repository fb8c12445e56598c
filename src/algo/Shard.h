// Shard.h: one piece of the genome handed to a traversal thread (also the form
// of a work item before it is cut).
#pragma once
#include <cstdint>

struct Interval;

struct Shard {
  // Points at the contig list's name; shards of one work item share the
  // pointer, so contigs can be told apart by pointer identity.
  const char* contig = nullptr;
  std::uint32_t start = 0;  // 0-based first position
  std::uint32_t end = 0;    // one past the last position
  std::int32_t workItem = 0;  // position of the source region in the region list
  std::int32_t number = 0;    // counted from 0 in cut order; 0 in a work item
  const Interval* interval = nullptr;  // the source region; not owned
  // The next shard in merge order goes to the same thread right after this
  // one: small shards (short contigs, short regions) are handed out in
  // batches, so that an engine may carry one output part across them.
  bool batchContinues = false;
};
