// QualQuantizer.cpp: greedy merging of adjacent quality intervals by the
// observation-weighted distance of their error rates.
#include "algo/qcal/QualQuantizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// A closed range of qualities. The list stays sorted and without gaps over 0..maxQuality, because
// a merge joins direct neighbours; `observations` and `errors` are sums over the range.
struct Interval {
  int low;
  int high;
  std::uint64_t observations;
  std::uint64_t errors;
  double log10Rate;
};

// The added 1 keeps the logarithm finite when no error was seen: 999 observations with 0 errors
// give log10(1/1000) = -3, quality 30. No observations give 0.0, an error rate of 1.
double mergedRate(std::uint64_t observations, std::uint64_t errors) {
  if (observations == 0) return 0.0;
  return std::log10((static_cast<double>(errors) + 1) / (static_cast<double>(observations) + 1));
}

}  // namespace

std::vector<std::uint8_t> quantizeQualities(const std::vector<std::uint64_t>& histogram, int levels,
                                            int minInterestingQuality, int maxQuality) {
  const int n = maxQuality + 1;
  std::vector<double> referenceRate(static_cast<std::size_t>(n));
  std::vector<Interval> intervals;
  intervals.reserve(static_cast<std::size_t>(n));
  for (int q = 0; q < n; ++q) {
    const std::uint64_t h = q < static_cast<int>(histogram.size()) ? histogram[q] : 0;
    const double p = std::pow(10.0, -q / 10.0);
    referenceRate[q] = std::log10(p);
    // The expected errors are cut to whole numbers: 150 observations of quality 20 count 1 error,
    // not 1.5.
    intervals.push_back({q, q, h, static_cast<std::uint64_t>(static_cast<double>(h) * p), referenceRate[q]});
  }
  auto observed = [&](int q) { return q < static_cast<int>(histogram.size()) ? histogram[q] : 0; };
  const std::size_t target = levels < 1 ? 1 : static_cast<std::size_t>(levels);
  while (intervals.size() > target) {
    std::size_t best = 0;
    double bestPenalty = 0;
    for (std::size_t i = 0; i + 1 < intervals.size(); ++i) {
      const Interval& a = intervals[i];
      const Interval& b = intervals[i + 1];
      const std::uint64_t obs = a.observations + b.observations;
      double penalty = 0;
      if (obs != 0) {
        const double rate = mergedRate(obs, a.errors + b.errors);
        // The sum starts above minInterestingQuality, so a pair lying wholly at or below it costs
        // 0 and merges early.
        for (int q = std::max(minInterestingQuality + 1, a.low); q <= b.high; ++q)
          penalty += std::fabs(referenceRate[q] - rate) * static_cast<double>(observed(q));
      }
      if (i == 0 || penalty < bestPenalty) {
        best = i;
        bestPenalty = penalty;
      }
    }
    Interval& a = intervals[best];
    const Interval& b = intervals[best + 1];
    // `b` refers into the vector, so its values are taken over before erase shifts the elements.
    a.high = b.high;
    a.observations += b.observations;
    a.errors += b.errors;
    a.log10Rate = mergedRate(a.observations, a.errors);
    intervals.erase(intervals.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  std::vector<std::uint8_t> map(static_cast<std::size_t>(n));
  const int top = std::max(1, maxQuality & 0xFF);
  for (const Interval& in : intervals) {
    int value;
    if (in.low == in.high) {
      value = in.low;
    } else if (in.observations == 0) {
      value = top;
    } else {
      // A merged rate of -2.34 becomes quality 23. Merged ranges get at least 1, while a single
      // quality keeps its own value above, even 0.
      value = std::min(static_cast<int>(std::round(-10.0 * in.log10Rate)), maxQuality) & 0xFF;
      if (value <= 0) value = 1;
    }
    for (int q = in.low; q <= in.high; ++q) map[q] = static_cast<std::uint8_t>(value);
  }
  return map;
}
