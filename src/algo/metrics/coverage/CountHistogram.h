// CountHistogram.h: the summary statistics of a depth or base-quality count
// histogram (mean, sample deviation, median, median absolute deviation), with
// the counting and rounding rules that the whole-genome coverage report has
// always printed.
#pragma once
#include <cstdint>
#include <vector>

// Keys are the indexes 0..n-1 of the count vector it is built from; every
// index is a bin, zero counts included (they matter to the one-count median).
// A plain value; safe to read from several threads.
class CountHistogram {
 public:
  explicit CountHistogram(std::vector<std::uint64_t> counts);
  // Negative counts are read as their unsigned 64-bit value.
  static CountHistogram fromSigned(const std::vector<std::int64_t>& counts);

  std::uint64_t total() const { return total_; }
  // 0 for an empty histogram.
  double mean() const;
  // Sample deviation (n - 1 in the denominator): NaN for a total of 1.
  double standardDeviation() const;
  // 0 for a total of 0; the first key (0) for a total of 1, wherever the
  // count sits; otherwise the two middle keys added and halved.
  double median() const;
  // The median, by the same rules, of the deviations |key - median|, whose
  // two middle keys are truncated to whole numbers before halving.
  double medianAbsoluteDeviation() const;

 private:
  std::vector<std::uint64_t> counts_;
  std::uint64_t total_ = 0;
};
