// QualityYield.h: the "QualityYield" algorithm: reads, bases and bases of
// quality 20 and 30 or more, in all and in reads passing the vendor check,
// with the Q20-equivalent yield.
#pragma once
#include <cstdint>

#include "algo/metrics/framework/ReadMetricsAlgo.h"

struct QualityYieldOptions {
  bool includeSecondary = false;
  bool includeSupplementary = false;
};

class QualityYieldMetrics : public ReadMetrics {
 public:
  explicit QualityYieldMetrics(const QualityYieldOptions* options) : options_(options) {}

  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  int numTables() const override { return 1; }
  void titles(std::vector<std::string>& out) override;
  void lines(std::vector<std::vector<std::string>>& out) override;
  std::int64_t readCount() const override { return totalReads; }
  bool usesReference() const override { return false; }
  bool leavesOutAbsentQuals() const override { return true; }

  std::int64_t totalReads = 0, pfReads = 0, readLength = 0, totalBases = 0, pfBases = 0;
  std::int64_t q20Bases = 0, pfQ20Bases = 0, q30Bases = 0, pfQ30Bases = 0;
  std::int64_t q20EquivalentYield = 0, pfQ20EquivalentYield = 0;
  std::int64_t readsWithBases = 0;  // of totalReads: those not stored without bases

 private:
  const QualityYieldOptions* options_;
};

using QualityYieldMetricsBuilder = OptionsMetricFactory<QualityYieldMetrics, QualityYieldOptions>;

class QualityYield : public ReadMetricsAlgo {
 public:
  QualityYield(AlgoContext* context, int argc, char** argv);
};
