// BaseDistributionByCycle.cpp: the base-distribution metric and its algorithm.
#include "algo/metrics/read/BaseDistributionByCycle.h"

#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/metrics/framework/MetricOptions.h"
#include "algo/metrics/framework/MetricReads.h"

using namespace metricflags;

namespace {

// A, C, G, T in either case; everything else counts as N.
struct BaseCodes {
  std::array<std::uint8_t, 256> code;
  BaseCodes() {
    // Filling with 4 first sends N, ambiguity codes and every other byte to the fifth slot, so a
    // lookup by any byte value lands in 0..4.
    code.fill(4);
    const char* letters[4] = {"Aa", "Cc", "Gg", "Tt"};
    for (int i = 0; i < 4; ++i)
      for (const char* c = letters[i]; *c; ++c) code[static_cast<unsigned char>(*c)] = static_cast<std::uint8_t>(i);
  }
};
const BaseCodes kBaseCodes;

}  // namespace

// The vectors of both ends grow together, so the size of totals_[0] speaks for all four. Cycles
// already counted keep their values, new ones start at zero, and a shorter length changes nothing.
void BaseDistributionByCycleMetrics::grow(std::size_t length) {
  if (length <= totals_[0].size()) return;
  for (int e = 0; e < 2; ++e) {
    counts_[e].resize(length, std::array<double, 5>{});
    totals_[e].resize(length, 0);
  }
}

void BaseDistributionByCycleMetrics::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  if (options_->pfReadsOnly && (read.flag & kQcFail)) return;
  if (options_->alignedReadsOnly && (read.flag & kUnmapped)) return;
  if (read.flag & (kSecondary | kSupplementary)) return;
  // Counted before the length test, so a read without bases still adds to readCount but to no
  // cycle.
  ++readCount_;
  if (read.len <= 0) return;
  const std::size_t n = static_cast<std::size_t>(read.len);
  grow(n);
  const char* bases = read.getBases();
  const int end = (read.flag & kPaired) && (read.flag & kSecond) ? 1 : 0;
  const bool reverse = read.flag & kReverse;
  // These pointers are taken after grow, because a resize may move the storage.
  auto* counts = counts_[end].data();
  auto* totals = totals_[end].data();
  for (std::size_t i = 0; i < n; ++i) {
    // A reverse read is stored in reference direction, so its last stored base was sequenced
    // first: with n = 100, index 0 is cycle 99.
    const std::size_t cycle = reverse ? n - 1 - i : i;
    counts[cycle][kBaseCodes.code[static_cast<unsigned char>(bases[i])]] += 1.0;
    ++totals[cycle];
  }
}

// Growing to the other's length first keeps every index below in range; if the other is shorter,
// the cycles past its end keep their counts. A metric of another type makes the cast throw.
void BaseDistributionByCycleMetrics::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const BaseDistributionByCycleMetrics&>(other);
  readCount_ += o.readCount_;
  grow(o.totals_[0].size());
  for (int e = 0; e < 2; ++e)
    for (std::size_t i = 0; i < o.totals_[e].size(); ++i) {
      for (int b = 0; b < 5; ++b) counts_[e][i][b] += o.counts_[e][i][b];
      totals_[e][i] += o.totals_[e][i];
    }
}

void BaseDistributionByCycleMetrics::reset() {
  for (int e = 0; e < 2; ++e) {
    counts_[e].clear();
    totals_[e].clear();
  }
  readCount_ = 0;
}

void BaseDistributionByCycleMetrics::titles(std::vector<std::string>& out) {
  out.assign(1, "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N");
}

void BaseDistributionByCycleMetrics::lines(std::vector<std::vector<std::string>>& out) {
  out.assign(1, {});
  std::vector<std::string>& rows = out[0];
  const std::size_t n = totals_[0].size();
  // A cycle that no read of its end reached prints 0 / 0, as printf shows it.
  auto addRows = [&](int end, std::size_t firstCycle) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto& c = counts_[end][j];
      // The share is 100 * count / total, so 50 A's among 200 bases of a cycle print 25.
      const double total = static_cast<double>(totals_[end][j]);
      rows.push_back(formatText("%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf\t", end + 1, static_cast<int>(firstCycle + j),
                                100 * c[0] / total, 100 * c[1] / total, 100 * c[2] / total, 100 * c[3] / total,
                                100 * c[4] / total));
    }
  };
  addRows(0, 1);
  bool anySecond = false;
  for (std::int64_t t : totals_[1]) anySecond = anySecond || t > 0;
  // Both ends hold n cycles, so second reads are numbered on from the first: with n = 100 they
  // take cycles 101 to 200. Without second-read bases their rows are left out.
  if (anySecond) addRows(1, n + 1);
}

BaseDistributionByCycle::BaseDistributionByCycle(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argv[0]) {
  BaseDistributionOptions options;
  OptionRows rows(name());
  trueFalseRow(rows, "aligned_reads_only", &options.alignedReadsOnly,
               "Calculate the base distribution over aligned reads only\n(default: false)");
  trueFalseRow(rows, "pf_reads_only", &options.pfReadsOnly,
               "Calculate the base distribution over PF reads only\n(default: false)");
  // On a false result the constructor ends with no output path and no metric set.
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s bd_metrics.txt\n\n",
                         rows, EmptyWord::kBlank))
    return;
  setOutput(takeOutputPath(argc, argv));
  addMetric(std::make_unique<BaseDistributionByCycleMetricsBuilder>(options));
}

static TemplateAlgoBuilder<BaseDistributionByCycle> baseDistributionBuilder("BaseDistributionByCycle", "Metrics");
