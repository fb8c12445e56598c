// MeanQualityByCycle.h: the "MeanQualityByCycle" algorithm: the mean base
// quality of every sequencing cycle, first reads (and unpaired ones) before
// second reads.
#pragma once
#include <cstdint>
#include <vector>

#include "algo/metrics/framework/ReadMetricsAlgo.h"

struct QualityByCycleOptions {
  bool alignedReadsOnly = false;
  bool pfReadsOnly = true;
  bool originalQualities = false;  // reserved: such an instance accumulates nothing
};

class MeanQualityByCycleMetric : public ReadMetrics {
 public:
  explicit MeanQualityByCycleMetric(const QualityByCycleOptions* options) : options_(options) {}

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override {}
  int numTables() const override { return 1; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override { return readCount_; }
  bool usesReference() const override { return false; }
  bool leavesOutAbsentQuals() const override { return true; }

 private:
  void grow(std::size_t length);

  const QualityByCycleOptions* options_;
  // Index cycle - 1; [0] first reads and unpaired ones, [1] second reads. All
  // four vectors have the length of the longest read so far.
  std::vector<double> sums_[2];
  std::vector<std::int64_t> counts_[2];
  std::int64_t readCount_ = 0;
};

using MeanQualityByCycleMetricBuilder = OptionsMetricFactory<MeanQualityByCycleMetric, QualityByCycleOptions>;

class MeanQualityByCycle : public ReadMetricsAlgo {
 public:
  MeanQualityByCycle(AlgoContext* context, int argc, char** argv);
};
