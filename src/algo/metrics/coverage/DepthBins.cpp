// DepthBins.cpp: the edges of the log and linear scales and the lookup table.
#include "algo/metrics/coverage/DepthBins.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// Checks the options, lays out ascending lower edges on the chosen scale, then expands them into a
// table with one entry per depth, so finding a bin needs no search. Both scales start at 0 and end
// with high. Rejected options throw before any member changes.
void DepthBins::build(const std::string& algo, std::int32_t low, std::int32_t high, std::int32_t binCount,
                      Scale scale) {
  // Bins outside these limits would not ascend, or not fit the lookup table.
  if (low < 0) throw std::invalid_argument(algo + ": histogram_low should not be negative");
  // The log branch pushes 0 itself, so a low of 0 would give that edge twice.
  if (scale == Scale::kLog && low == 0) low = 1;
  if (high <= low)
    throw std::invalid_argument(algo + ": histogram_high should be above histogram_low" +
                                (scale == Scale::kLog ? std::string(" and 1") : std::string()));
  if (binCount < 1 || binCount > 32767)
    throw std::invalid_argument(algo + ": histogram_bin_count should be in 1..32767");
  high_ = high;
  edges_.clear();
  if (scale == Scale::kLog) {
    // Bins wider than one depth would run past high.
    binCount = std::min(binCount, high - low);
    const double s = std::log10(static_cast<double>(high - low)) / binCount;
    edges_.push_back(0);
    edges_.push_back(low);
    // Low 1, high 101 and 4 bins give s = 0.5 and edges 0, 1, 2, 4, 11, 101; the max keeps them
    // ascending where truncated powers repeat.
    for (int j = 1; j < binCount; ++j)
      edges_.push_back(std::max(edges_.back() + 1,
                                low + static_cast<std::int32_t>(std::trunc(std::pow(10.0, (j - 1) * s)))));
    edges_.push_back(high);
  } else {
    double step = static_cast<double>(high - low) / binCount;
    if (step < 1) {
      binCount = high - low;
      step = 1;
    }
    if (low > 0) edges_.push_back(0);
    // Halves round to even: 0 to 10 in 4 bins gives 0, 2, 5, 8, 10.
    for (int i = 0; i <= binCount; ++i)
      edges_.push_back(low + static_cast<std::int32_t>(std::rint(i * step)));
  }
  lookup_.assign(static_cast<std::size_t>(high) + 1, 0);
  for (std::size_t j = 0; j + 1 < edges_.size(); ++j)
    for (std::int32_t d = edges_[j]; d < edges_[j + 1]; ++d) lookup_[static_cast<std::size_t>(d)] = static_cast<std::int16_t>(j);
  // The loop stops below high, which starts the last bin.
  lookup_[static_cast<std::size_t>(high)] = static_cast<std::int16_t>(edges_.size() - 1);
}
