// CoverageMetrics.h: depth of coverage at every traversed reference position,
// broken down by groups of read groups (partitions over sample, read group,
// library, platform and center): a per-locus table written while the run
// proceeds, and per partition summary, statistics, cumulative, interval and
// gene tables written at close.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/coverage/CoverageAccumulator.h"
#include "algo/metrics/coverage/DepthBins.h"

class RefSeqTable;

// Traversal mode only. Engines count each shard into a per-shard temporary
// per-locus file and statistics; the merge thread appends the files in genome
// order and folds the statistics into contig ranges, genes and run totals.
class CoverageMetrics : public Algo {
 public:
  class Engine;
  class Result;

  struct Options {
    std::int32_t minMapQual = -1;
    std::int32_t maxMapQual = 2147483647;
    std::int32_t minBaseQual = -1;
    std::int32_t maxBaseQual = 127;
    // 0: overlapping mates count twice; 1: the first mate only; other: once
    // where the mates agree, nothing where they disagree.
    std::int32_t countType = 0;
    bool omitBaseOutput = false, printBaseCounts = false, omitLocusStat = false, omitIntervalStat = false,
         omitSampleStat = false, includeRefN = false, ignoreDelSites = false, includeDel = false;
    bool overlappingTranscriptCountMultiple = false;
    std::uint32_t readMask = 0x704;  // unmapped, secondary, QC failure, duplicate
    std::vector<std::int32_t> thresholds;  // percent-above columns
  };

  // The groups of one partition, in group order, and the group of every read
  // group (by its index in the merged header).
  struct Partition {
    int mask = 0;
    std::vector<GroupKey> groups;
    std::vector<int> groupOf;
  };

  CoverageMetrics(AlgoContext* context, int argc, char** argv);
  ~CoverageMetrics() override;

  // Opens the per-locus table and writes its header.
  void init() override;
  // Finishes the last contig range and writes the summary tables.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // "sample_library" for mask 5; "" for mask 0.
  static std::string partitionName(int mask);
  std::string groupLabel(const GroupKey& key) const;
  std::string tableFileName(int mask, const char* suffix) const;

  const Options& options() const { return options_; }
  const DepthBins& bins() const { return bins_; }
  const std::vector<Partition>& partitions() const { return partitions_; }
  const std::string& outputPath() const { return outputPath_; }

 private:
  struct Range {
    std::string contig;
    std::uint32_t start = 0, end = 0;
    bool operator==(const Range& o) const { return start == o.start && end == o.end && contig == o.contig; }
  };
  struct GeneAccumulator {
    CoverageAccumulator stats;
    std::string name;
  };

  // Adds the partition a --partition value names; std::invalid_argument for
  // an unknown key or read group combined with another key.
  void parsePartition(const std::string& value);
  void finishContig(const Range& range, const CoverageAccumulator& acc);
  void writeSummary();
  void writeStatistics();
  void writeCumulativeCoverage();
  void writeIntervalStatistics();
  void writeGeneSummary();
  // The group columns of the interval and gene summaries.
  std::string groupHeader(const std::map<GroupKey, GroupStatistics>& groups) const;
  std::string groupCells(const GroupStatistics& g, double meanDenominator, bool zeroMean) const;
  std::string quartile(const GroupStatistics& g, double p) const;
  std::string percentAbove(const GroupStatistics& g, std::int32_t threshold) const;
  std::FILE* openTable(const std::string& path) const;
  void closeTable(std::FILE*& f, const std::string& path) const;

  Options options_;
  std::set<int> masks_;
  DepthBins bins_;
  std::array<std::vector<std::string>, 5> names_;  // name tables by key
  std::vector<ReadGroupKeys> keys_;                 // by read-group index
  std::vector<Partition> partitions_;
  std::string outputPath_;
  std::FILE* output_ = nullptr;
  std::unique_ptr<RefSeqTable> genes_;

  CoverageAccumulator totals_;
  CoverageAccumulator current_;
  std::optional<Range> currentRange_;
  std::map<int, std::pair<std::string, std::FILE*>> intervalFiles_;
  RankStatisticsMap intervalRanks_;
  std::vector<GeneAccumulator> geneAccumulators_;
};
