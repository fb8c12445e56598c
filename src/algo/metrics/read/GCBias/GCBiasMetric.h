// GCBiasMetric.h: the counts of the GC-bias metric per accumulation level and
// their detail and summary tables.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/framework/ReadMetrics.h"

// One accumulation level: all reads, or the reads of one sample, library or
// read group; a unique level leaves duplicates out.
struct GCBiasLevel {
  std::string level;  // "ALL_READS", "SAMPLE", "LIBRARY" or "READ_GROUP"
  bool unique = false;
  std::string value;  // "All Reads", or the sample, library or read-group name
};

struct GCBiasOptions {
  std::int32_t windowSize = 100;
  bool alsoIgnoreDuplicates = false;
  std::set<std::string> requestedLevels{"ALL_READS"};
  const std::vector<GCBiasLevel>* levels = nullptr;  // the algorithm's, fixed for the run
};

struct GCBiasRow {
  std::int32_t gc = 0;
  std::int64_t windows = 0;
  std::int64_t readStarts = 0;
  std::int32_t meanBaseQuality = 0;
  double normalizedCoverage = 0;
  double errorBarWidth = 0;
};

// The counters of one level, per GC value 0..100, and what close derives.
struct GCBiasCounts {
  std::array<std::int64_t, 101> windows{};
  std::array<std::int64_t, 101> readStarts{};
  std::array<std::int64_t, 101> bases{};
  std::array<std::int64_t, 101> mismatches{};
  std::int64_t totalClusters = 0;
  std::int64_t alignedReads = 0;
  std::vector<GCBiasRow> rows;
  double atDropout = 0;
  double gcDropout = 0;
  std::array<double, 5> gcNc{};
};

// Filled by the GC-bias engine, never read by read: handleRead throws.
class GCBiasMetric : public ReadMetrics {
 public:
  explicit GCBiasMetric(const GCBiasOptions* options);

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  int numTables() const override { return 1; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override { return 0; }
  void summaryTitles(std::string& out) const;
  void summaryLines(std::vector<std::string>& out) const;

  // -1 when the level is finalized already, 0 when it counted no read start,
  // 1 when it has just been finalized.
  int finalizeLevel(std::size_t level);

  const GCBiasOptions& options() const { return *options_; }
  std::vector<GCBiasCounts>& counts() { return counts_; }
  const std::vector<GCBiasCounts>& counts() const { return counts_; }

 private:
  std::string levelColumns(std::size_t level, bool leading) const;

  const GCBiasOptions* options_;
  std::vector<GCBiasCounts> counts_;  // one per level of the options' list
  std::vector<std::int32_t> hasRows_;
};
