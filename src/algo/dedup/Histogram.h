// Histogram.h: fixed-width bins over numeric values; duplicate marking keeps
// one per library for the sizes of its optical duplicate sets.
#pragma once
#include <cstdint>
#include <vector>

// Bin j counts the values v with ceil((min(v, max) - min) / binsize) == j;
// values below min land in bin 0. The bins grow as values arrive.
class Histogram {
 public:
  Histogram(double binsize, double min, double max) : binsize_(binsize), min_(min), max_(max), maxSeen_(min) {}

  void add(double value);
  // Adds another histogram's bins; both must share min and binsize.
  Histogram& operator+=(const Histogram& other);
  // Empties the bins and forgets the values seen.
  void reset();

  const std::vector<std::int32_t>& bins() const { return bins_; }
  double binsize() const { return binsize_; }
  double min() const { return min_; }
  double max() const { return max_; }
  double maxSeen() const { return maxSeen_; }
  // The value bin j stands for.
  double binValue(std::size_t j) const { return min_ + static_cast<double>(j) * binsize_; }

 private:
  std::vector<std::int32_t> bins_;
  double binsize_;
  double min_;
  double max_;
  double maxSeen_;
};
