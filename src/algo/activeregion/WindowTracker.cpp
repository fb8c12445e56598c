// WindowTracker.cpp: the depth and activity stores of the haplotype callers'
// engines.
#include "algo/activeregion/WindowTracker.h"

#include <algorithm>

namespace activeregion {

void WindowTracker::reset(std::uint32_t pos, std::int32_t window) {
  window_ = window;
  const std::uint32_t half = static_cast<std::uint32_t>(window / 2);
  // The half window before `pos` is kept so that a window centred on `pos` can be filled: for pos
  // 1000 and window 101 the store starts at 950.
  start_ = pos < half ? 0 : pos - half;
  counts_.clear();
}

void WindowTracker::set(std::uint32_t from, std::uint32_t to, const std::int32_t* counts) {
  if (from < start_ || to < from) return;
  // Resizing does two jobs: it cuts off what lies at or past `to`, and it fills with 0 whatever
  // gap is left before `from`. With start_ 950 and 50 counts held, setting [1000, 1100) grows the
  // store to 150 and copies from index 50.
  counts_.resize(to - start_, 0);
  std::copy(counts, counts + (to - from), counts_.begin() + (from - start_));
}

void WindowTracker::advance(std::uint32_t pos) {
  const std::uint32_t half = static_cast<std::uint32_t>(window_ / 2);
  if (pos < half) return;
  const std::uint32_t next = pos - half;
  // A position that would move the start backwards changes nothing, as dropped counts cannot be
  // brought back.
  if (next <= start_) return;
  const std::uint64_t drop = next - start_;
  if (drop >= counts_.size())
    counts_.clear();
  else
    counts_.erase(counts_.begin(), counts_.begin() + static_cast<std::ptrdiff_t>(drop));
  // The start moves even when the store was emptied, so the next set has to begin at or after it.
  start_ = next;
}

std::int32_t WindowTracker::minWindowMean(std::uint32_t from, std::uint32_t to) const {
  const std::int64_t n = static_cast<std::int64_t>(counts_.size());
  const std::int64_t W = window_;
  if (W >= n) return 0;
  // The window of centre c is [c - half, c + rest). For W 5 that is two counts before c, c itself
  // and two after.
  const std::int64_t half = W / 2, rest = W - half;
  const std::int64_t start = start_;
  const std::int64_t first = std::max<std::int64_t>(from, start + half);
  std::int64_t last = to;
  // Pulls the last centre back until its window ends with the store: with start 100, 20 counts and
  // W 5 it is 117, whose window is 115 to 119.
  if (last + rest > start + n) last = start + n - rest;
  if (last <= first) return 0;
  auto count = [&](std::int64_t p) { return counts_[static_cast<std::size_t>(p - start)]; };
  std::int32_t sum = 0;
  for (std::int64_t p = first - half; p < first - half + W; ++p) sum += count(p);
  std::int32_t lowest = sum;
  for (std::int64_t c = first + 1; c <= last; ++c) {
    // Moves the window by one: the count that enters is added and the one that leaves is
    // subtracted, so the cost per centre does not depend on W.
    sum += count(c - half + W - 1) - count(c - half - 1);
    lowest = std::min(lowest, sum);
  }
  // Sums are compared and divided only once at the end. Adding W - 1 rounds up: a lowest sum of 11
  // with W 5 gives 3.
  return static_cast<std::int32_t>((lowest + W - 1) / W);
}

void ValueTracker::reset(std::uint32_t pos) {
  start_ = pos;
  values_.clear();
}

void ValueTracker::set(std::uint32_t from, std::uint32_t to, const double* values) {
  if (from < start_ || to < from) return;
  values_.resize(to - start_, 0.0);
  // The sign is flipped here on the way in, so get returns the values as stored.
  for (std::uint32_t i = 0; i < to - from; ++i) values_[from - start_ + i] = -values[i];
}

void ValueTracker::advance(std::uint32_t pos) {
  // Unlike WindowTracker, no half window is held back: everything before `pos` goes.
  if (pos <= start_) return;
  const std::uint64_t drop = pos - start_;
  if (drop >= values_.size())
    values_.clear();
  else
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(drop));
  start_ = pos;
}

void ValueTracker::get(std::uint32_t from, std::uint32_t to, std::vector<double>& out) const {
  out.clear();
  if (from >= to) return;
  out.assign(to - from, 0.0);
  const std::uint64_t end = static_cast<std::uint64_t>(start_) + values_.size();
  // Only the overlap of the request and the store is copied. With start_ 100 and 3 values, asking
  // for [98, 104) leaves 0.0 at 98, 99 and 103. The end is computed in 64 bits so that it cannot
  // wrap.
  for (std::uint64_t p = std::max(from, start_); p < std::min<std::uint64_t>(to, end); ++p)
    out[p - from] = values_[p - start_];
}

}  // namespace activeregion
