// AlgoContext.h: the run context every algorithm is built with; each traversal
// thread works on its own copy of it.
#pragma once
#include <string>

#include "algo/Shard.h"

class FAHandle;
class IntervalList;
class ReadCache;
class thread_coop;
struct Contig;

// Run modes; an algorithm's supported-mode mask has bit m set for mode m.
constexpr int kModeNormal = 0;
constexpr int kModeSharded = 1;
constexpr int kModePassthru = 2;
constexpr int kModeHelp = 31;

// Nothing here is owned: the driver keeps the run-wide context and what it points
// to alive for the whole run, and a thread's copy points at that thread's own
// reference handle and read cache.
struct AlgoContext {
  int mode = kModeNormal;
  Shard shard;                    // meaningful only in a per-thread copy
  const Contig* contig = nullptr;  // the current shard's contig; null run-wide
  FAHandle* reference = nullptr;   // null without -r
  ReadCache* reads = nullptr;      // null without inputs
  IntervalList* intervals = nullptr;  // padded, sorted and merged; null without --interval
  std::string commandLine;  // program path and the words before the first --algo
  std::string tempDir;      // the run's temporary directory, or empty
  thread_coop* pool = nullptr;  // null in help mode
};
