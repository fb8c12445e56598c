// HsMetricAlgo.h: the "HsMetricAlgo" algorithm: hybrid-selection metrics of
// the reads against Picard-style interval lists of targets and baits.
#pragma once
#include <memory>
#include <string>

#include "algo/metrics/framework/ReadMetricsAlgo.h"
#include "algo/metrics/read/HsMetric.h"

class FAHandle;

// Owns the options, both interval lists and the bait-set facts its metrics
// point to.
class HsMetricBuilder : public ReadMetricsFactory {
 public:
  HsMetricBuilder(HsMetricOptions options, std::unique_ptr<IntervalList> targets,
                  std::unique_ptr<IntervalList> baits, BaitSetInfo info);
  ~HsMetricBuilder() override;
  std::unique_ptr<ReadMetrics> create() const override;

 private:
  HsMetricOptions options_;
  std::unique_ptr<IntervalList> targets_;
  std::unique_ptr<IntervalList> baits_;
  BaitSetInfo info_;
};

class HsMetricAlgo : public ReadMetricsAlgo {
 public:
  HsMetricAlgo(AlgoContext* context, int argc, char** argv);

  // The base name of the bait file without its extension.
  static std::string baitSetName(const std::string& path);
  // Territories, genome size and per-target GC fractions (from `reference`).
  static BaitSetInfo describeBaitSet(const std::string& baitPath, IntervalList& targets, IntervalList& baits,
                                     FAHandle& reference);
};
