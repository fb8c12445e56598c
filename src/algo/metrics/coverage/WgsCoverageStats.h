// WgsCoverageStats.h: the counters and histograms of whole-genome coverage,
// as one engine counts them per shard and the algorithm merges them, and the
// report they become: a one-row summary table and a depth histogram.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

class thread_coop;

// A plain value; one per engine, per result and in the algorithm.
struct WgsCoverageStats {
  // Depths whose fraction of the territory the report gives (PCT_1X ...).
  static constexpr std::array<int, 14> kThresholds = {1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};
  // Why a base is left out of the high-quality depth, in column order.
  enum Exclusion { kMapq, kDupe, kUnpaired, kBaseq, kOverlap, kCapped, kExclusions };

  std::int64_t territory = 0;  // positions whose reference base is not N
  double mean = 0, sd = 0, median = 0, mad = 0;  // set by finalize
  // Counts until finalize turns them into fractions.
  std::array<double, kExclusions> excluded{};
  double excludedTotal = 0;  // set by finalize
  std::array<double, kThresholds.size()> atLeast{};
  double hetSnpSensitivity = 0, hetSnpQ = 0;  // set by finalize
  std::vector<std::int64_t> baseQualHistogram;         // by measured base quality
  // Bases of reads stored without qualities, counted at kAbsentQualPhred
  // where a quality threshold weighs them (the het-SNP sensitivity) but not
  // in the histogram of measured qualities; and those reads.
  std::int64_t statedQualBases = 0;
  std::int64_t absentQualReads = 0;
  std::vector<std::int64_t> unfilteredDepthHistogram;  // by depth, 0 to the cap
  std::vector<std::int64_t> depthHistogram;            // capped high-quality depth

  // Zeroes the counters and empties the histograms (keeping their storage).
  void clear();
  // Adds the counters and histograms of `other` (the summary values are not
  // merged).
  void merge(const WgsCoverageStats& other);
  // Turns the counts into the report's values: exclusions over all counted
  // and excluded bases (NaN when there are none), thresholds over the
  // territory, the depth statistics, and the het-SNP sensitivity from
  // `sampleSize` sampling passes (spread over `pool` when given). A territory
  // of 0 leaves all but the exclusions at 0.
  void finalize(std::int32_t sampleSize, thread_coop* pool = nullptr);
  // The summary table, an empty line and the histogram table (with the
  // base-quality column when `baseQualColumn`). Write errors are left in `out`.
  void write(std::FILE* out, bool baseQualColumn) const;
};
