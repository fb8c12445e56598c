// QualDistribution.cpp: the quality-distribution metric and its algorithm.
#include "algo/metrics/read/QualDistribution.h"

#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/framework/MetricReads.h"

using namespace metricflags;

// Counts how many bases carry each quality value, in one table indexed by the quality byte.
// handleRead filters reads by flag and then bases by no-call, merge adds the tables of two metrics
// entry by entry, and lines prints the values that occurred. An instance set to original qualities
// drops its reads before counting them and so yields an empty title and no rows.
void QualityDistributionMetric::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  if (options_->pfReadsOnly && (read.flag & kQcFail)) return;
  if (options_->alignedReadsOnly && (read.flag & kUnmapped)) return;
  if ((read.flag & (kSecondary | kSupplementary)) || options_->originalQualities) return;
  ++readCount_;
  // The read is already counted here, so readCount_ includes reads that contribute no qualities.
  if (read.len <= 0 || lacksQualities(read)) return;
  const std::uint8_t* quals = read.getQuals();
  // A null pointer switches the no-call test off in the loop, and the bases are then not fetched.
  const char* bases = options_->includeNoCalls ? nullptr : read.getBases();
  for (std::int32_t i = 0; i < read.len; ++i) {
    // Both cases of N and the dot are no-calls; their qualities are left out of the table.
    if (bases && (bases[i] == 'N' || bases[i] == 'n' || bases[i] == '.')) continue;
    ++counts_[quals[i]];
  }
}

void QualityDistributionMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const QualityDistributionMetric&>(other);
  readCount_ += o.readCount_;
  for (std::size_t q = 0; q < counts_.size(); ++q) counts_[q] += o.counts_[q];
}

void QualityDistributionMetric::reset() {
  counts_.fill(0);
  readCount_ = 0;
}

void QualityDistributionMetric::titles(std::vector<std::string>& out) {
  out.push_back(options_->originalQualities ? "" : "QUALITY\tCOUNT_OF_Q\t");
}

void QualityDistributionMetric::lines(std::vector<std::vector<std::string>>& out) {
  std::vector<std::string>& rows = out.emplace_back();
  // Values run in ascending order and those with a zero count get no row.
  for (std::size_t q = 0; q < counts_.size(); ++q)
    if (counts_[q]) rows.push_back(formatText("%lu\t%ld\t", static_cast<unsigned long>(q), counts_[q]));
}

QualDistribution::QualDistribution(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argv[0]) {
  OptionRows rows(name());  // none: every option is unknown
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s qd_metrics.txt\n\n",
                         rows, EmptyWord::kBlank))
    return;
  setOutput(takeOutputPath(argc, argv));
  addMetric(std::make_unique<QualityDistributionMetricBuilder>(QualityDistributionOptions{false, true, false, false}));
  addMetric(std::make_unique<QualityDistributionMetricBuilder>(QualityDistributionOptions{false, true, false, true}));
}

static TemplateAlgoBuilder<QualDistribution> qualDistributionBuilder("QualDistribution", "Metrics");
