// MeanQualityByCycle.cpp: the mean-quality-by-cycle metric and its algorithm.
#include "algo/metrics/read/MeanQualityByCycle.h"

#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/framework/MetricReads.h"

using namespace metricflags;

// Averages base quality per sequencing cycle, keeping first and unpaired reads apart from second
// reads. handleRead filters a read, has grow lengthen the four vectors, then adds each quality to
// the sum and count of its cycle. Because grow resizes both sets together, sums_[0].size() stands
// for the length of all four, and merge and lines rely on that. Means are formed in lines alone,
// so partial metrics can be merged as plain sums.
void MeanQualityByCycleMetric::grow(std::size_t length) {
  if (length <= sums_[0].size()) return;
  for (int s = 0; s < 2; ++s) {
    sums_[s].resize(length, 0.0);
    counts_[s].resize(length, 0);
  }
}

void MeanQualityByCycleMetric::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  if (options_->pfReadsOnly && (read.flag & kQcFail)) return;
  if (options_->alignedReadsOnly && (read.flag & kUnmapped)) return;
  if (read.flag & (kSecondary | kSupplementary)) return;
  ++readCount_;
  if (options_->originalQualities || read.len <= 0 || lacksQualities(read)) return;
  const std::size_t n = static_cast<std::size_t>(read.len);
  grow(n);
  // The second-read flag counts only together with the paired flag; an unpaired read goes to set 0
  // whatever its other bits say.
  const int set = (read.flag & kPaired) && (read.flag & kSecond) ? 1 : 0;
  const std::uint8_t* quals = read.getQuals();
  // These pointers are taken after grow, whose resize may move the vectors' storage.
  double* sums = sums_[set].data();
  std::int64_t* counts = counts_[set].data();
  const bool reverse = read.flag & kReverse;
  for (std::size_t i = 0; i < n; ++i) {
    // SAM stores a reverse-strand read reverse-complemented, so its first stored base was
    // sequenced last: with n = 100, i = 0 belongs to cycle index 99.
    const std::size_t cycle = reverse ? n - 1 - i : i;
    sums[cycle] += quals[i];
    ++counts[cycle];
  }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const MeanQualityByCycleMetric&>(other);
  readCount_ += o.readCount_;
  // The other metric may have seen longer reads; without growing first, the loop below would write
  // past the end.
  grow(o.sums_[0].size());
  for (int s = 0; s < 2; ++s)
    for (std::size_t i = 0; i < o.sums_[s].size(); ++i) {
      sums_[s][i] += o.sums_[s][i];
      counts_[s][i] += o.counts_[s][i];
    }
}

void MeanQualityByCycleMetric::reset() {
  for (int s = 0; s < 2; ++s) {
    sums_[s].clear();
    counts_[s].clear();
  }
  readCount_ = 0;
}

void MeanQualityByCycleMetric::titles(std::vector<std::string>& out) {
  out.push_back(options_->originalQualities ? "" : "CYCLE\tMEAN_QUALITY\t");
}

void MeanQualityByCycleMetric::lines(std::vector<std::vector<std::string>>& out) {
  std::vector<std::string>& rows = out.emplace_back();
  const std::size_t length = sums_[0].size();
  bool anySecond = false;
  // counts_[1] is as long as counts_[0] even without second reads, so its size proves nothing and
  // a non-zero count is looked for.
  for (std::int64_t c : counts_[1]) anySecond = anySecond || c > 0;
  // A cycle no read of the set reached has no mean; it shows 0.
  auto addRows = [&](int set, std::size_t firstCycle) {
    for (std::size_t j = 0; j < length; ++j) {
      double mean = counts_[set][j] ? sums_[set][j] / static_cast<double>(counts_[set][j]) : 0.0;
      rows.push_back(formatText("%d\t%lf\t", static_cast<int>(firstCycle + j), mean));
    }
  };
  addRows(0, 1);
  // Second reads continue the numbering: with a longest read of 150, their cycles are 151 to 300.
  if (anySecond) addRows(1, length + 1);
}

MeanQualityByCycle::MeanQualityByCycle(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argv[0]) {
  OptionRows rows(name());  // none: every option is unknown
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s mq_metrics.txt\n\n",
                         rows, EmptyWord::kBlank))
    return;
  setOutput(takeOutputPath(argc, argv));
  addMetric(std::make_unique<MeanQualityByCycleMetricBuilder>(QualityByCycleOptions{false, true, false}));
  addMetric(std::make_unique<MeanQualityByCycleMetricBuilder>(QualityByCycleOptions{false, true, true}));
}

static TemplateAlgoBuilder<MeanQualityByCycle> meanQualityByCycleBuilder("MeanQualityByCycle", "Metrics");
