// ClusterChunk.h: one chunk task of read-pair clustering (private to
// ClusterPairs.cpp and ClusterChunk.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "algo/sv/detect/ClusterPairs.h"

class FAHandle;
class ReadCache;

namespace sv {

// What every chunk task of one run shares, read-only unless said.
struct ClusterShared {
  ClusterShared(const ClusterSetup& s, const IntervalTable& table) : setup(s), intervals(table) {}
  const ClusterSetup& setup;
  const IntervalTable& intervals;
  SeedIndex seeds;
  std::vector<PointMtStruct*> seedEvidence;
  int seedLength = 20;
  std::uint32_t lookBack = 0;
  std::uint32_t lookAhead = 0;
  std::uint32_t spans[2] = {520, 620};
  std::uint64_t totalLength = 0;
  double startTime = 0;
  std::mutex progressMutex;  // the counter and its line
  std::uint64_t progress = 0;
  std::mutex cloneMutex;  // the per-thread clone table
  std::vector<std::unique_ptr<FAHandle>> references;  // the clones' own; outlive them
  std::map<std::thread::id, std::shared_ptr<ReadCache>> clones;
};

// A chunk's findings, kept apart until every chunk has finished, so that the
// merge follows chunk order whatever the thread timing.
struct ChunkResult {
  std::vector<std::unique_ptr<BNDIndex>> pairs;  // in (a, b) order
  std::map<std::uint32_t, std::vector<BNDIndex>> insertions;
};

// Scans chunk [cs, ce) of contig number `contig`.
void ClusterPairsChunk(ClusterShared& shared, std::int32_t contig, std::uint32_t cs,
                       std::uint32_t ce, ChunkResult& result);

}  // namespace sv
