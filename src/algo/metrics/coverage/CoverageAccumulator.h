// CoverageAccumulator.h: the depth statistics of one span of loci (a shard, a
// contig range, a gene, the run) by groups of read groups: a depth histogram
// per group and, per rank, a histogram of the depth that at least that many
// groups reach.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

class DepthBins;

// Indexes of a read group's values in the coverage name tables, in the order
// sample, read group, library, platform, center; -1 for a missing tag.
struct ReadGroupKeys {
  std::array<std::int32_t, 5> index{-1, -1, -1, -1, -1};
};

// A group of read groups within a partition (a mask over the five keys,
// bit k for key k): those agreeing on every key of the mask. `rep` is its first
// read group in header order and outlives the key.
struct GroupKey {
  const ReadGroupKeys* rep = nullptr;
  int mask = 0;
  // By the keys of the mask in key order: the order of first appearance in
  // the header, a missing tag first.
  bool operator<(const GroupKey& other) const {
    for (int k = 0; k < 5; ++k) {
      if (!(mask & (1 << k))) continue;
      if (rep->index[k] != other.rep->index[k]) return rep->index[k] < other.rep->index[k];
    }
    return false;
  }
};

struct GroupStatistics {
  std::vector<std::int64_t> histogram;  // one counter per bin edge; empty before the first locus
  std::int64_t loci = 0;
  const DepthBins* bins = nullptr;  // null before the first locus
  std::int64_t depthSum = 0;
};

struct RankStatistics {
  std::vector<std::int64_t> histogram;
  std::int64_t count = 0;
  const DepthBins* bins = nullptr;
};

using GroupStatisticsMap = std::map<int, std::map<GroupKey, GroupStatistics>>;
using RankStatisticsMap = std::map<int, std::vector<RankStatistics>>;

// A plain value, used by one thread at a time.
struct CoverageAccumulator {
  std::int64_t loci = 0;
  std::int64_t depth = 0;  // sum of the loci's total depths
  GroupStatisticsMap groups;
  RankStatisticsMap ranks;  // by partition; record k: the (k+1)-th largest group depth

  // Adds `source` in; the histograms merged into have every bin.
  void merge(const CoverageAccumulator& source);
  // Drops each histogram's trailing zero bins: a short contig's shard reaches
  // a few depths of hundreds of bins, and waits for the merge with them.
  void trimHistograms();
  // What the histograms hold, in bytes.
  std::int64_t histogramBytes() const;
};
