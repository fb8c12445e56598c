// QualDistribution.h: the "QualDistribution" algorithm: how many bases carry
// each base quality.
#pragma once
#include <array>
#include <cstdint>

#include "algo/metrics/framework/ReadMetricsAlgo.h"

struct QualityDistributionOptions {
  bool alignedReadsOnly = false;
  bool pfReadsOnly = true;
  bool includeNoCalls = false;
  bool originalQualities = false;  // reserved: such an instance counts nothing
};

class QualityDistributionMetric : public ReadMetrics {
 public:
  explicit QualityDistributionMetric(const QualityDistributionOptions* options) : options_(options) {}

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
  const QualityDistributionOptions* options_;
  // Every byte value has an entry, so no stored quality falls outside.
  std::array<std::int64_t, 256> counts_{};
  std::int64_t readCount_ = 0;
};

using QualityDistributionMetricBuilder =
    OptionsMetricFactory<QualityDistributionMetric, QualityDistributionOptions>;

class QualDistribution : public ReadMetricsAlgo {
 public:
  QualDistribution(AlgoContext* context, int argc, char** argv);
};
