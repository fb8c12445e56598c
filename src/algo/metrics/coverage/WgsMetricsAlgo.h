// WgsMetricsAlgo.h: whole-genome coverage: over every traversed position whose
// reference base is not N, the depth of high-quality, non-redundant bases and,
// by reason, the aligned bases left out; written at close as one summary row
// and a depth histogram.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "algo/metrics/coverage/WgsCoverageStats.h"
#include "algo/metrics/framework/ReadMetricsAlgo.h"

// Shares the metric algorithms' construction and output file (the first line
// names the command), but counts per position with its own engine rather
// than through per-read metrics. Traversal mode only.
class WgsMetricsAlgo : public ReadMetricsAlgo {
 public:
  struct Options {
    std::int32_t minMapQual = 20;
    std::int32_t minBaseQual = 20;
    std::int32_t coverageCap = 250;  // at least 1
    bool includeUnpaired = false;
    bool baseQualHistogram = false;
    std::int32_t sampleSize = 10000;  // passes of the het-SNP sensitivity sampling
  };
  class Engine;
  class Result;

  WgsMetricsAlgo(AlgoContext* context, int argc, char** argv);
  ~WgsMetricsAlgo() override;

  // Finalizes the merged counts and writes both tables.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  bool skipsUnmappedReads() const override { return true; }

  const Options& options() const { return options_; }
  const WgsCoverageStats& stats() const { return stats_; }

 private:
  Options options_;
  WgsCoverageStats stats_;
};

class WgsMetricsAlgo::Result : public Algo::Result {
 public:
  explicit Result(const WgsCoverageStats& s) : stats(s) {}
  ~Result() override;
  WgsCoverageStats stats;
};
