// Histogram.cpp: adding values and merging histograms.
#include "algo/dedup/Histogram.h"

#include <algorithm>
#include <cassert>
#include <cmath>

void Histogram::add(double value) {
  // Takes the value before it is capped, so the largest value seen can exceed max.
  maxSeen_ = std::max(value, maxSeen_);
  // With min 1 and binsize 1, a value of 3 lands in bin 2.
  const double scaled = std::ceil((std::min(max_, value) - min_) / binsize_);
  const std::size_t index = scaled > 0 ? static_cast<std::size_t>(scaled) : 0;
  if (index >= bins_.size()) bins_.resize(index + 1, 0);
  bins_[index] += 1;
}

Histogram& Histogram::operator+=(const Histogram& a) {
  assert(a.min_ == min_ && a.binsize_ == binsize_ && "a.min == min && a.binsize == binsize");
  // Grows to the longer of the two, so histograms of different lengths merge without losing bins.
  if (a.bins_.size() > bins_.size()) bins_.resize(a.bins_.size(), 0);
  for (std::size_t j = 0; j < a.bins_.size(); ++j) bins_[j] += a.bins_[j];
  maxSeen_ = std::max(maxSeen_, a.maxSeen_);
  return *this;
}

void Histogram::reset() {
  bins_.clear();
  maxSeen_ = min_;
}
