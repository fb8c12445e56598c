// QualityYield.cpp: the quality-yield metric and its algorithm.
#include "algo/metrics/read/QualityYield.h"

#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/metrics/framework/MetricOptions.h"
#include "algo/metrics/framework/MetricReads.h"

using namespace metricflags;

// Tallies reads, bases and quality yield, once for all accepted reads and once for those without
// the QC-fail flag. handleRead and merge only add to plain totals; finalize then derives the read
// length and scales the two yields in place. It must therefore run once, after the last merge,
// since a second run would divide the yields by 20 again.
void QualityYieldMetrics::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  if ((read.flag & kSecondary) && !options_->includeSecondary) return;
  if ((read.flag & kSupplementary) && !options_->includeSupplementary) return;
  const bool pf = !(read.flag & kQcFail);
  // A length of zero or less counts as no bases, so the totals never shrink.
  const std::int64_t n = read.len > 0 ? read.len : 0;
  ++totalReads;
  totalBases += n;
  // This count is the divisor for the read length in finalize.
  if (!read.lacksBases()) ++readsWithBases;
  if (pf) {
    ++pfReads;
    pfBases += n;
  }
  // Reads without qualities have already added to the read and base totals; they are missing only
  // from the quality sums.
  if (n == 0 || lacksQualities(read)) return;
  const std::uint8_t* quals = read.getQuals();
  std::int64_t sum = 0, q20 = 0, q30 = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const unsigned q = quals[i];
    sum += q;
    // The thresholds are nested: a base of quality 35 counts in both q20 and q30, one of 25 in q20
    // only.
    q20 += q >= 20;
    q30 += q >= 30;
  }
  // This holds the raw sum of qualities until finalize divides it by 20.
  q20EquivalentYield += sum;
  q20Bases += q20;
  q30Bases += q30;
  if (pf) {
    pfQ20EquivalentYield += sum;
    pfQ20Bases += q20;
    pfQ30Bases += q30;
  }
}

// readLength is not merged, because finalize derives it from the merged totals.
void QualityYieldMetrics::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const QualityYieldMetrics&>(other);
  totalReads += o.totalReads;
  pfReads += o.pfReads;
  totalBases += o.totalBases;
  readsWithBases += o.readsWithBases;
  pfBases += o.pfBases;
  q20Bases += o.q20Bases;
  pfQ20Bases += o.pfQ20Bases;
  q30Bases += o.q30Bases;
  pfQ30Bases += o.pfQ30Bases;
  q20EquivalentYield += o.q20EquivalentYield;
  pfQ20EquivalentYield += o.pfQ20EquivalentYield;
}

void QualityYieldMetrics::reset() {
  totalReads = pfReads = readLength = totalBases = pfBases = readsWithBases = 0;
  q20Bases = pfQ20Bases = q30Bases = pfQ30Bases = 0;
  q20EquivalentYield = pfQ20EquivalentYield = 0;
}

void QualityYieldMetrics::finalize() {
  // The length of the reads stored with bases: a read stored without them
  // counts as a read, not as one of no length.
  readLength = readsWithBases ? totalBases / readsWithBases : 0;
  // Integer division drops the remainder: a quality sum of 3010 gives a yield of 150.
  q20EquivalentYield /= 20;
  pfQ20EquivalentYield /= 20;
}

void QualityYieldMetrics::titles(std::vector<std::string>& out) {
  out.assign(1,
             "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
             "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD");
}

void QualityYieldMetrics::lines(std::vector<std::vector<std::string>>& out) {
  out.assign(1, {formatText("%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t", totalReads, pfReads,
                            readLength, totalBases, pfBases, q20Bases, pfQ20Bases, q30Bases, pfQ30Bases,
                            q20EquivalentYield, pfQ20EquivalentYield)});
}

QualityYield::QualityYield(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argv[0]) {
  QualityYieldOptions options;
  OptionRows rows(name());
  // The rows are given the addresses of fields in options, so the builder is created from it only
  // after startConstruction has received the arguments.
  trueFalseRow(rows, "include_secondary", &options.includeSecondary,
               "Include bases from secondary alignments in metrics\n(default: false)");
  trueFalseRow(rows, "include_supplementary", &options.includeSupplementary,
               "Include bases from supplementary alignments in metrics\n(default: false)");
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s qy_metrics.txt\n\n",
                         rows, EmptyWord::kBlank))
    return;
  setOutput(takeOutputPath(argc, argv));
  addMetric(std::make_unique<QualityYieldMetricsBuilder>(options));
}

static TemplateAlgoBuilder<QualityYield> qualityYieldBuilder("QualityYield", "Metrics");
