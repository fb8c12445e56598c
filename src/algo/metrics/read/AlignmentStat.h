// AlignmentStat.h: the "AlignmentStat" algorithm: how the reads aligned (pass
// filter and aligned counts, mismatch, error and indel rates, pairing, strand
// balance, chimeras, adapter reads, bad cycles) for first, second and all
// paired reads and for unpaired reads.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/framework/ReadMetricsAlgo.h"

struct AlignmentSummaryOptions {
  // Every 16-base window of the adapters with at most one N, and its reverse
  // complement, without repeats.
  std::vector<std::string> adapterKmers;
  std::int32_t maxInsertSize = 100000;

  // The default adapter list of the option.
  static std::vector<std::string> defaultAdapters();
  void setAdapters(const std::vector<std::string>& adapters);
};

// The counts of one read category.
class AlignmentSummaryMetric : public ReadMetrics {
 public:
  explicit AlignmentSummaryMetric(const AlignmentSummaryOptions* options) : options_(options) {}

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  int numTables() const override { return 1; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override { return totalReads; }

  // Counted.
  std::int64_t adapterReads = 0, forwardAlignedReads = 0, chimeraCandidates = 0, chimeras = 0;
  std::int64_t readsWithBases = 0;  // of totalReads: those not stored without bases
  std::int64_t totalReadBases = 0, indelEvents = 0, mismatches = 0, mismatchRateBases = 0, errorRateBases = 0;
  std::map<int, std::int64_t> badBaseCycles;              // 1-based cycle -> bad bases
  std::map<std::int64_t, std::int64_t> mismatchHistogram;  // HQ mismatches of a read -> reads
  std::int64_t totalReads = 0, pfReads = 0, pfNoiseReads = 0, pfReadsAligned = 0, pfAlignedBases = 0;
  std::int64_t pfHqAlignedReads = 0, pfHqAlignedBases = 0, pfHqAlignedQ20Bases = 0, readsAlignedInPairs = 0;
  // Derived by finalize.
  double pctPfReads = 0, pctPfReadsAligned = 0, pfHqMedianMismatches = 0, pfMismatchRate = 0, pfHqErrorRate = 0;
  double pfIndelRate = 0, meanReadLength = 0, pctReadsAlignedInPairs = 0, strandBalance = 0, pctChimeras = 0;
  double pctAdapter = 0;
  std::int64_t badCycles = 0;

 private:
  bool isAdapter(const char* bases) const;
  void countChimera(Read& read);
  void countAlignedBases(Read& read, const std::string& ref, std::uint32_t refStart);
  void countNoCalls(Read& read);

  const AlignmentSummaryOptions* options_;
};

// The four categories, printed as rows of one table. Reads are counted into
// their own category; PAIR is the sum of the first and second reads, made at
// finalize.
class MultiCategroyReadMetric : public ReadMetrics {
 public:
  enum Category { kUnpaired = 0, kFirstOfPair = 1, kSecondOfPair = 2, kPair = 3 };

  explicit MultiCategroyReadMetric(const AlignmentSummaryOptions* options);

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  int numTables() const override { return 1; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override;
  bool leavesOutAbsentQuals() const override { return true; }  // from the Q20 counts

  const AlignmentSummaryMetric& category(Category c) const { return *categories_[c]; }

 private:
  std::array<std::unique_ptr<AlignmentSummaryMetric>, 4> categories_;
};

using MultiCategroyAlignmentSummaryMetricBuilder =
    OptionsMetricFactory<MultiCategroyReadMetric, AlignmentSummaryOptions>;

class AlignmentStat : public ReadMetricsAlgo {
 public:
  AlignmentStat(AlgoContext* context, int argc, char** argv);
};
