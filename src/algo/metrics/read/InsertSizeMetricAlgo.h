// InsertSizeMetricAlgo.h: the "InsertSizeMetricAlgo" algorithm: the insert-size
// distribution of read pairs per pair orientation (FR, TANDEM, RF), with its
// statistics and histogram.
#pragma once
#include <array>
#include <cstdint>
#include <map>

#include "algo/metrics/framework/ReadMetricsAlgo.h"

enum PairOrientation { kFR = 0, kTandem = 1, kRF = 2 };

struct InsertSizeStats {
  std::int64_t pairs = 0;
  std::int32_t max = 0;
  std::int32_t min = 0;
  double median = 0;
  double mad = 0;  // median absolute deviation (the two middle deviations truncated)
  double mean = 0;
  double sd = 0;
  std::array<std::int64_t, 10> width{};  // 10% ... 90%, then 99%
};

class InsertSizeMetric : public ReadMetrics {
 public:
  using Histogram = std::map<std::int32_t, std::int64_t>;

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  int numTables() const override { return 2; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override { return totalPairs_; }
  bool usesReference() const override { return false; }
  bool countsBases() const override { return false; }  // pairs by TLEN only

  const Histogram& histogram(PairOrientation o) const { return histograms_[o]; }
  const InsertSizeStats& stats(PairOrientation o) const { return stats_[o]; }

 private:
  // An orientation is reported when it holds more than 5% of all pairs.
  bool included(int o) const;
  void computeStats(int o);

  std::array<Histogram, 3> histograms_;
  std::array<std::int64_t, 3> pairs_{};
  std::int64_t totalPairs_ = 0;
  std::array<InsertSizeStats, 3> stats_;
  static constexpr double kDeviations = 10.0;
  static constexpr double kMinimumFraction = 0.05;
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
 public:
  std::unique_ptr<ReadMetrics> create() const override;
};

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
 public:
  InsertSizeMetricAlgo(AlgoContext* context, int argc, char** argv);
};
