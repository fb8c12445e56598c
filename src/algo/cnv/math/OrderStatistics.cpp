// OrderStatistics.cpp: selection by partitioning, and the statistics built on it.
#include "algo/cnv/math/OrderStatistics.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace cnv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

int partitionArray(double* values, int lo, int hi, int pivot) {
  if (pivot < lo || pivot > hi) throw std::invalid_argument("Failed to perform array partition.");
  const double v = values[pivot];
  if (std::isnan(v)) return pivot;
  if (lo >= hi) return hi;
  int i = lo;
  int j = hi;
  for (;;) {
    while (values[i] < v) ++i;
    while (values[j] > v) --j;
    if (values[i] != values[j]) {
      if (i >= j) return j;
      std::swap(values[i], values[j]);
      continue;
    }
    // Both ends hold the pivot value: step over the run of equal values from
    // both sides in turn, so long runs of duplicates still split in the middle.
    if (i >= j) return j;
    for (;;) {
      --j;
      if (j <= i) return j;
      if (values[j] != values[i]) break;
      ++i;
      if (j <= i) return j;
      if (values[i] != values[j]) break;
    }
  }
}

double selectKth(double* values, int first, int end, int k) {
  int last = end - 1;
  for (;;) {
    if (first >= last) return values[first];
    // The pivot position is computed in floating point and truncated, as the
    // panels made so far were: it decides the order of the work, not the result.
    const int pivot = static_cast<int>(static_cast<double>(first) +
                                       std::floor(0.6 * static_cast<double>(last - first)));
    const int c = partitionArray(values, first, last, pivot);
    if (std::isnan(values[c])) return kNaN;
    if (c == k) return values[c];
    if (k < c)
      last = c - 1;
    else
      first = c + 1;
  }
}

double medianInPlace(std::span<double> values) {
  const int n = static_cast<int>(values.size());
  if (n == 0) return kNaN;
  double* a = values.data();
  if (n % 2 == 1) return selectKth(a, 0, n, (n - 1) / 2);
  const double upper = selectKth(a, 0, n, n / 2);
  const double lower = selectKth(a, 0, n, n / 2 - 1);
  return (lower + upper) * 0.5;
}

double median(std::span<const double> values) {
  std::vector<double> copy(values.begin(), values.end());
  return medianInPlace(copy);
}

double median(std::vector<double>&& values) {
  std::vector<double> owned = std::move(values);
  return medianInPlace(owned);
}

double percentileInPlace(std::span<double> values, double p) {
  const int n = static_cast<int>(values.size());
  if (n == 0) return kNaN;
  double* a = values.data();
  if (p <= 0) return selectKth(a, 0, n, 0);
  const double pos = p >= 100 ? static_cast<double>(n) : p * (n + 1) / 100.0;
  const int c = static_cast<int>(std::floor(pos));
  if (c <= 0) return selectKth(a, 0, n, 0);
  if (c >= n) return selectKth(a, 0, n, n - 1);
  const double lower = selectKth(a, 0, n, c - 1);
  const double upper = selectKth(a, 0, n, c);
  return (upper - lower) * (pos - c) + lower;
}

double percentile(std::span<const double> values, double p) {
  std::vector<double> copy(values.begin(), values.end());
  return percentileInPlace(copy, p);
}

double percentile(std::vector<double>&& values, double p) {
  std::vector<double> owned = std::move(values);
  return percentileInPlace(owned, p);
}

double standardDeviation(std::span<const double> values) {
  const std::size_t n = values.size();
  if (n < 2) return kNaN;
  double sum = 0;
  for (double x : values) sum += x;
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (double x : values) squares += (x - mean) * (x - mean);
  return std::sqrt(squares / static_cast<double>(n - 1));
}

}  // namespace cnv
