// CountHistogram.cpp: the statistics over the bins in ascending key order.
#include "algo/metrics/coverage/CountHistogram.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

// The median of bins (key, count) in ascending key order, `total` their sum.
// Keys are truncated toward zero to 32-bit integers before they are added,
// which matters only for the half-integer deviations of the MAD.
template <class Bins>
double medianOf(const Bins& bins, std::uint64_t total) {
  if (total == 0 || bins.empty()) return 0;
  // Returned without the truncation applied further down.
  if (total == 1) return static_cast<double>((*bins.begin()).first);
  // Ranks counted from 1: a total of 4 gives 2 and 3, a total of 5 gives 3 twice. midHigh is not
  // below midLow, so lowKey is set before the loop breaks.
  const std::uint64_t midLow = total % 2 == 0 ? total / 2 : total / 2 + 1;
  const std::uint64_t midHigh = total / 2 + 1;
  std::uint64_t sum = 0;
  bool haveLow = false;
  std::int32_t lowKey = 0, highKey = 0;
  for (const auto& [key, count] : bins) {
    sum += count;
    // A zero-count bin leaves sum unchanged and so cannot be the one that reaches a rank.
    if (!haveLow && sum >= midLow) {
      lowKey = static_cast<std::int32_t>(key);
      haveLow = true;
    }
    if (sum >= midHigh) {
      highKey = static_cast<std::int32_t>(key);
      break;
    }
  }
  // The keys are added as 32-bit integers, so their sum must fit in one.
  return static_cast<double>(lowKey + highKey) * 0.5;
}

// The dense counts as (key, count) pairs, for medianOf.
struct DenseBins {
  // A view: the vector must outlive it, as counts_ does within median().
  const std::vector<std::uint64_t>& counts;
  struct Iterator {
    const std::vector<std::uint64_t>* counts;
    std::size_t i;
    std::pair<std::int64_t, std::uint64_t> operator*() const {
      return {static_cast<std::int64_t>(i), (*counts)[i]};
    }
    Iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i != o.i; }
  };
  Iterator begin() const { return {&counts, 0}; }
  Iterator end() const { return {&counts, counts.size()}; }
  bool empty() const { return counts.empty(); }
};

}  // namespace

// Sums the member, because the parameter has been moved from. No method changes the counts later,
// so total_ stays in step with them.
CountHistogram::CountHistogram(std::vector<std::uint64_t> counts) : counts_(std::move(counts)) {
  for (std::uint64_t c : counts_) total_ += c;
}

CountHistogram CountHistogram::fromSigned(const std::vector<std::int64_t>& counts) {
  std::vector<std::uint64_t> u(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) u[i] = static_cast<std::uint64_t>(counts[i]);
  return CountHistogram(std::move(u));
}

// Counts 0, 2, 2 give (2 + 4) / 4 = 1.5.
double CountHistogram::mean() const {
  if (total_ == 0) return 0;
  double sum = 0;
  for (std::size_t k = 0; k < counts_.size(); ++k)
    sum += static_cast<double>(static_cast<std::uint64_t>(k) * counts_[k]);
  return sum / static_cast<double>(total_);
}

// A second pass around the mean: counts 0, 2, 2 give a squared sum of 1, divided by 3, so about
// 0.577.
double CountHistogram::standardDeviation() const {
  const double m = mean();
  double n = 0, s = 0;
  for (std::size_t k = 0; k < counts_.size(); ++k) {
    const double c = static_cast<double>(counts_[k]);
    const double d = static_cast<double>(k) - m;
    n += c;
    s += (c * d) * d;
  }
  return std::sqrt(s / (n - 1));
}

double CountHistogram::median() const { return medianOf(DenseBins{counts_}, total_); }

double CountHistogram::medianAbsoluteDeviation() const {
  const double med = median();
  // The map sorts the deviations as medianOf needs and joins keys equally far on both sides,
  // leaving the total unchanged. Counts 0, 2, 2 have median 1.5; all four deviations are 0.5,
  // truncated to 0, so the result is 0.
  std::map<double, std::uint64_t> deviations;
  for (std::size_t k = 0; k < counts_.size(); ++k)
    deviations[std::fabs(static_cast<double>(k) - med)] += counts_[k];
  return medianOf(deviations, total_);
}
