// InsertSizeMetricAlgo.cpp: the insert-size metric and its algorithm.
#include "algo/metrics/read/InsertSizeMetricAlgo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/framework/MetricReads.h"

using namespace metricflags;

namespace {

const char* const kOrientationNames[3] = {"FR", "TANDEM", "RF"};
const char* const kCountColumns[3] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};

// The middle of a histogram of n values, walked in key order: the mean of the
// two middle keys (the middle key twice for odd n), each passed through `cut`.
// The two are added in 64 bits: sizes run up to TLEN's largest value.
template <class Map, class Cut>
double histogramMedian(const Map& histogram, std::int64_t n, Cut cut) {
  if (n == 1) return static_cast<double>(histogram.begin()->first);
  const std::int64_t lower = n % 2 ? n / 2 + 1 : n / 2;
  const std::int64_t upper = n / 2 + 1;
  std::int64_t running = 0;
  bool haveLower = false;
  std::int64_t k1 = 0, k2 = 0;
  for (const auto& [key, count] : histogram) {
    running += count;
    if (!haveLower && running >= lower) {
      k1 = cut(key);
      haveLower = true;
    }
    if (running >= upper) {
      k2 = cut(key);
      break;
    }
  }
  return static_cast<double>(k1 + k2) * 0.5;
}

}  // namespace

void InsertSizeMetric::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  if (!(read.flag & kPaired) || (read.flag & 0xD4C) || read.insertSize == 0) return;
  // -2^31 lies outside TLEN's range (SAM 1.4): it counts as the largest size.
  const auto size =
      static_cast<std::int32_t>(std::min<std::int64_t>(std::abs(std::int64_t{read.insertSize}), INT32_MAX));
  int orientation;
  if (static_cast<bool>(read.flag & kReverse) == static_cast<bool>(read.flag & kMateReverse)) {
    orientation = kTandem;
  } else if (read.flag & kReverse) {
    orientation = static_cast<std::uint32_t>(read.matePos) < read.end ? kFR : kRF;
  } else {
    const std::uint32_t reach = read.pos + static_cast<std::uint32_t>(read.insertSize);
    orientation = reach > read.pos ? kFR : kRF;
  }
  ++histograms_[orientation][size];
}

void InsertSizeMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const InsertSizeMetric&>(other);
  for (int i = 0; i < 3; ++i)
    for (const auto& [size, count] : o.histograms_[i]) histograms_[i][size] += count;
}

void InsertSizeMetric::reset() {
  for (auto& h : histograms_) h.clear();
}

bool InsertSizeMetric::included(int o) const {
  const auto threshold = static_cast<std::int64_t>(static_cast<double>(totalPairs_) * kMinimumFraction);
  return pairs_[o] > threshold;
}

void InsertSizeMetric::finalize() {
  totalPairs_ = 0;
  for (int o = 0; o < 3; ++o) {
    pairs_[o] = 0;
    for (const auto& entry : histograms_[o]) pairs_[o] += entry.second;
    totalPairs_ += pairs_[o];
  }
  for (int o = 0; o < 3; ++o)
    if (included(o)) computeStats(o);
}

void InsertSizeMetric::computeStats(int o) {
  Histogram& h = histograms_[o];
  InsertSizeStats& s = stats_[o];
  const std::int64_t n = pairs_[o];
  s = InsertSizeStats();
  s.pairs = n;
  s.max = h.rbegin()->first;
  s.min = h.begin()->first;
  s.median = histogramMedian(h, n, [](std::int32_t k) { return k; });

  std::map<double, std::int64_t> deviations;
  for (const auto& [size, count] : h) deviations[std::fabs(size - s.median)] += count;
  if (n == 1)
    s.mad = deviations.begin()->first;
  else
    s.mad = histogramMedian(deviations, n, [](double d) { return static_cast<std::int64_t>(d); });

  // Widths of the smallest centred intervals [c - k, c + k] holding 10%, ...,
  // 90%, 99% of the pairs. The share held changes only at a k where a size
  // lies, so the walk steps outwards from size to size, never through the
  // values between them: its work grows with the sizes present, not with
  // how far apart they lie.
  static const double kFractions[10] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99};
  const auto centre = static_cast<std::int64_t>(s.median);  // between the least and the largest size
  auto up = h.lower_bound(static_cast<std::int32_t>(centre));  // the sizes from the centre on
  auto down = std::make_reverse_iterator(up);                  // those below it, nearest first
  std::int64_t sum = 0;
  while (up != h.end() || down != h.rend()) {
    const std::int64_t above = up != h.end() ? up->first - centre : INT64_MAX;
    const std::int64_t below = down != h.rend() ? centre - down->first : INT64_MAX;
    const std::int64_t k = std::min(above, below);
    if (above == k) sum += (up++)->second;
    if (below == k) sum += (down++)->second;
    const double g = static_cast<double>(sum) / static_cast<double>(n);
    bool done = false;
    for (int p = 0; p < 10 && !done; ++p)
      if (g >= kFractions[p] && s.width[p] == 0) {
        s.width[p] = 2 * k + 1;
        done = p == 9;
      }
    if (done) break;
  }

  // Outliers beyond the median plus ten deviations leave the histogram (a
  // cutoff past the largest size a TLEN can give leaves every size).
  const double cutoff = std::trunc(s.mad * kDeviations + s.median);
  if (cutoff < static_cast<double>(INT32_MAX)) h.erase(h.upper_bound(static_cast<std::int32_t>(cutoff)), h.end());
  double total = 0, count = 0;
  for (const auto& [size, c] : h) {
    total += static_cast<double>(static_cast<std::int64_t>(size) * c);
    count += static_cast<double>(c);
  }
  s.mean = total / count;
  double squares = 0;
  for (const auto& [size, c] : h) squares += static_cast<double>(c) * (size - s.mean) * (size - s.mean);
  s.sd = std::sqrt(squares / (count - 1));
}

void InsertSizeMetric::titles(std::vector<std::string>& out) {
  std::string histogramHeader = "insert_size";
  for (int o = 0; o < 3; ++o)
    if (included(o)) histogramHeader += kCountColumns[o];
  out.assign({"MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\t"
              "MEAN_INSERT_SIZE\tSTANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\t"
              "WIDTH_OF_20_PERCENT\tWIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\t"
              "WIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\t"
              "WIDTH_OF_99_PERCENT",
              histogramHeader});
}

void InsertSizeMetric::lines(std::vector<std::vector<std::string>>& out) {
  out.assign(2, {});
  std::map<std::int32_t, std::array<std::int64_t, 3>> sizes;
  for (int o = 0; o < 3; ++o) {
    if (!included(o)) continue;
    const InsertSizeStats& s = stats_[o];
    const auto& w = s.width;
    out[0].push_back(formatText(
        "%lf\t%lf\t%d\t%d\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", s.median, s.mad,
        s.min, s.max, s.mean, s.sd, s.pairs, kOrientationNames[o], w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7],
        w[8], w[9]));
    for (const auto& [size, count] : histograms_[o]) sizes[size][o] = count;
  }
  for (const auto& [size, counts] : sizes) {
    std::string row = formatText("%d", size);
    for (int o = 0; o < 3; ++o)
      if (included(o)) row += formatText("\t%ld", counts[o]);
    out[1].push_back(std::move(row));
  }
}

std::unique_ptr<ReadMetrics> InsertSizeMetricBuilder::create() const { return std::make_unique<InsertSizeMetric>(); }

InsertSizeMetricAlgo::InsertSizeMetricAlgo(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argv[0]) {
  OptionRows rows(name());  // none: every option is unknown
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "\t\t  --algo %s is_metrics\n\n",
                         rows, EmptyWord::kBlank))
    return;
  setOutput(takeOutputPath(argc, argv));
  addMetric(std::make_unique<InsertSizeMetricBuilder>());
}

static TemplateAlgoBuilder<InsertSizeMetricAlgo> insertSizeBuilder("InsertSizeMetricAlgo", "Metrics");
