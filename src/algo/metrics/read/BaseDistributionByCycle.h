// BaseDistributionByCycle.h: the "BaseDistributionByCycle" algorithm: the
// share of A, C, G, T and other bases at every sequencing cycle, first reads
// (and unpaired ones) and second reads apart.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "algo/metrics/framework/ReadMetricsAlgo.h"

struct BaseDistributionOptions {
  bool alignedReadsOnly = false;
  bool pfReadsOnly = false;
};

class BaseDistributionByCycleMetrics : public ReadMetrics {
 public:
  explicit BaseDistributionByCycleMetrics(const BaseDistributionOptions* options) : options_(options) {}

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override {}
  int numTables() const override { return 1; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override { return readCount_; }
  bool usesReference() const override { return false; }

 private:
  void grow(std::size_t length);

  const BaseDistributionOptions* options_;
  // Per read end (0: first or unpaired, 1: second), per cycle index: counts of
  // A, C, G, T and other bytes, and the cycle's total. All of one length.
  std::vector<std::array<double, 5>> counts_[2];
  std::vector<std::int64_t> totals_[2];
  std::int64_t readCount_ = 0;
};

using BaseDistributionByCycleMetricsBuilder =
    OptionsMetricFactory<BaseDistributionByCycleMetrics, BaseDistributionOptions>;

class BaseDistributionByCycle : public ReadMetricsAlgo {
 public:
  BaseDistributionByCycle(AlgoContext* context, int argc, char** argv);
};
