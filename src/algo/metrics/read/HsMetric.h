// HsMetric.h: the hybrid-selection metric: reads classed by bait proximity,
// target bases counted per base with their exclusions, per-target depth, and
// at close the summary row (coverage statistics, GC dropout, library size,
// coverage penalties) and the coverage histogram.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/metrics/framework/ReadMetrics.h"
#include "readdata/ref/IntervalList.h"

struct HsMetricOptions {
  std::int32_t nearBaitDistance = 250;
  std::int32_t minMapQual = 20;
  std::int32_t minBaseQual = 20;
  bool clipOverlappingReads = true;
  std::int16_t coverageCap = 200;  // 1..32767
};

struct BaitSetInfo {
  std::string baitSetName;
  std::int64_t baitTerritory = 0;
  std::int64_t targetTerritory = 0;
  std::int64_t genomeSize = 0;
  // Per contig, per target in map order: the C and G share of its reference
  // bases (0.5 where it was not measured).
  std::map<std::string, std::vector<double>> gcFractions;
};

// The counting part, shared by the target-based metrics. Every metric of a
// run refers to the same target records, so a target's address identifies it.
class TargetMetric : public ReadMetrics {
 public:
  TargetMetric(const HsMetricOptions* options, const BaitSetInfo* info, const TargetMap* targets,
               std::int64_t targetCount, const TargetMap* baits, std::int64_t baitCount);

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void handleReadPair(Read& read, Read* mate, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;  // the target part
  bool usesReference() const override { return false; }
  // Their bases count as excluded for quality, not as depth.
  bool leavesOutAbsentQuals() const override { return true; }

  // Appends to `out` the intervals of `v` that overlap [start, end) once
  // widened by `padding`; `cursor` skips for good the intervals that end
  // before `start` (reads come in order of start).
  static void collectOverlaps(std::uint32_t start, std::uint32_t end, const std::vector<NamedInterval>& v,
                              std::int32_t& cursor, std::int32_t padding, std::vector<const NamedInterval*>& out);

  // Counted.
  std::int64_t totalReads = 0, pfReads = 0, pfBases = 0, pfUniqueReads = 0, readPairs = 0, uniqueReadPairs = 0;
  std::int64_t pfUniqueReadsAligned = 0, pfUniqueBasesAligned = 0, onBaitBases = 0, nearBaitBases = 0;
  std::int64_t offBaitBases = 0, onTargetBases = 0, onTargetPairedBases = 0, pfBasesAligned = 0;
  // Excluded bases: duplicate, mapping quality, base quality, overlap, off
  // target; fractions of the aligned bases after finalize.
  std::array<double, 5> excluded{};
  std::unordered_map<const NamedInterval*, std::vector<std::int16_t>> depth;
  std::vector<std::uint64_t> baseQualityHistogram;  // room for every quality
  std::vector<std::uint64_t> coverageHistogram;     // coverage_cap + 1 entries, filled at close
  // Derived, the target part.
  double pctPfReads = 0, pctPfUqReads = 0, pctPfUqReadsAligned = 0, pctSelectedBases = 0, pctOffBait = 0;
  double onBaitVsSelected = 0, meanBaitCoverage = 0, foldEnrichment = 0, meanTargetCoverage = 0;
  double zeroCvgTargetsPct = 0, fold80BasePenalty = 0, atDropout = 0, gcDropout = 0;
  std::array<double, 8> pctTargetBases{};  // 1X, 2X, 10X, 20X, 30X, 40X, 50X, 100X

 protected:
  const HsMetricOptions* options_;
  const BaitSetInfo* info_;
  const TargetMap* targets_;
  std::int64_t targetCount_;
  const TargetMap* baits_;
  std::int64_t baitCount_;

 private:
  void computeTargetCoverage();
  void computeGcDropout();
  void dumpDepths() const;

  std::int32_t targetCursor_ = 0;
  std::int32_t baitCursor_ = 0;
  std::vector<const NamedInterval*> targetHits_, baitHits_;  // of the current read
};

// The read's bases (aligned, and inserted ones) from its mate's start on, which
// the mate covers too; 0 unless the read is the one to clip: the leftmost of
// a pair on one contig, or the second when both start together.
std::int32_t countOverlappingBases(const Read& read);

// The expected number of distinct pairs in the library (0 without duplicates).
// std::runtime_error when the counts cannot come from a library.
std::int64_t estimateLibrarySize(std::int64_t pairs, std::int64_t uniquePairs);

class HsMetric : public TargetMetric {
 public:
  using TargetMetric::TargetMetric;

  void finalize() override;
  int numTables() const override { return 2; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override { return totalReads; }

  double baitDesignEfficiency = 0, pctUsableBasesOnBait = 0, pctUsableBasesOnTarget = 0;
  std::int64_t hsLibrarySize = 0;
  std::array<double, 6> hsPenalty{};  // 10X, 20X, 30X, 40X, 50X, 100X

 private:
  double estimateHsPenalty(std::int64_t librarySize, int goal) const;
};
