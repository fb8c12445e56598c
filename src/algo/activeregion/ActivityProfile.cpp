// ActivityProfile.cpp: kernel smoothing of activity probabilities and the
// cutting of active regions, split at a local minimum when they grow long.
#include "algo/activeregion/ActivityProfile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace activeregion {

namespace {

// The one-sided weights 0..h of a Gaussian kernel whose two-sided sum is 1.
std::vector<double> gaussianWeights(int h, double sigma) {
  std::vector<double> w(static_cast<std::size_t>(h) + 1);
  const double norm = sigma * std::sqrt(2 * M_PI);
  for (int i = 0; i <= h; ++i) w[i] = std::exp(-static_cast<double>(i) * i / (2 * sigma * sigma)) / norm;
  // The centre counts once and each other weight twice, since offset i stands for both -i and +i.
  // Dividing by this total makes the norm factor cancel out.
  double sum = w[0];
  for (int i = 1; i <= h; ++i) sum += 2 * w[i];
  for (double& v : w) v /= sum;
  return w;
}

}  // namespace

// Computes the weights at full width, shrinks c to the largest offset whose weight still reaches
// minWeight, then computes them again at that width so that the shorter kernel also sums to 1.
ActivityProfile::ActivityProfile(int maxHalfWidth, double sigma, double minWeight) {
  if (maxHalfWidth <= 0) return;
  std::vector<double> w = gaussianWeights(maxHalfWidth, sigma);
  int c = maxHalfWidth;
  while (c >= 0 && !(w[c] >= minWeight)) --c;
  // When not even the centre reaches minWeight, the full width is kept instead of an empty kernel.
  if (c < 0) c = maxHalfWidth;
  kernel_ = gaussianWeights(c, sigma);
}

void ActivityProfile::reset(std::uint32_t start) {
  values_.clear();
  base_ = start;
  start_ = start;
  lastEnd_ = 0;
  finalEnd_ = 0;
}

double ActivityProfile::at(std::uint32_t position) const {
  // The lower bound is tested first because the unsigned subtraction would wrap for a position
  // before base_.
  if (position < base_ || position - base_ >= values_.size()) return 0;
  return values_[position - base_];
}

// Adds x to the profile, shared out by kernel weight around p. Weight that would fall below start_
// is lost, not moved elsewhere: with c = 2, p = 100 and start_ = 99, positions 99 to 102 get
// weights 1, 0, 1 and 2 of the kernel.
void ActivityProfile::spread(std::int64_t p, double x) {
  std::int64_t lo = p, hi = p;
  if (!kernel_.empty()) {
    const std::int64_t c = static_cast<std::int64_t>(kernel_.size()) - 1;
    lo = std::max<std::int64_t>(p - c, start_);
    hi = p + c;
    if (lo > hi) return;
  }
  // An empty profile has no position to keep, so base_ can jump straight to the first one touched;
  // otherwise the deque is padded with zeros at either end to cover [lo, hi].
  if (values_.empty()) base_ = static_cast<std::uint32_t>(lo);
  if (lo < base_) {
    values_.insert(values_.begin(), static_cast<std::size_t>(base_ - lo), 0.0);
    base_ = static_cast<std::uint32_t>(lo);
  }
  const std::size_t need = static_cast<std::size_t>(hi - base_) + 1;
  if (values_.size() < need) values_.resize(need, 0.0);
  if (kernel_.empty()) {
    values_[static_cast<std::size_t>(p - base_)] += x;
    return;
  }
  for (std::int64_t q = lo; q <= hi; ++q)
    values_[static_cast<std::size_t>(q - base_)] += x * kernel_[static_cast<std::size_t>(std::llabs(q - p))];
}

void ActivityProfile::addStates(std::uint32_t from, std::uint32_t to, const double* prob,
                                const std::int32_t* ext) {
  const std::int64_t extension = getExtension();
  for (std::uint32_t p = from; p < to; ++p) {
    const double x = prob[p - from];
    const std::int32_t e = ext[p - from];
    // Written as a negation so that NaN is skipped as well.
    if (!(x > 0)) continue;
    if (e <= 0) {
      spread(p, x);
    } else if (centredExtents) {
      // The extent multiplies the weight of the position itself: every
      // repetition is centred on p (positions whose reads carry long clips).
      const std::int64_t w = std::min<std::int64_t>(e, extension);
      // Counts the positions of [p - w, p + w] that are not below 0: an extent of 10 at p = 4
      // gives 10 + 4 + 1 = 15 repetitions.
      const std::int64_t times = w + std::min<std::int64_t>(w, p) + 1;
      for (std::int64_t i = 0; i < times; ++i) spread(p, x);
    } else {
      // The cap of 50 is the margin in getExtension(); a larger reach could change positions
      // already declared final.
      const std::int64_t w = std::min<std::int64_t>(e, 50);
      for (std::int64_t k = -std::min<std::int64_t>(w, p); k <= w; ++k) spread(p + k, x);
    }
  }
  lastEnd_ = to;
  // With a half-width of 50 the extension is 100, so a window ending at 1000 makes positions below
  // 900 final: the next window starts at 1000 and reaches back at most 50 + 50.
  finalEnd_ = to >= extension ? to - static_cast<std::uint32_t>(extension) : 0;
}

// Moves base_ to `position` even when the stored values end before it, so a region's positions
// read as 0 once it is cut.
void ActivityProfile::dropBefore(std::uint32_t position) {
  if (position <= base_) return;
  const std::size_t n = std::min<std::size_t>(position - base_, values_.size());
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(n));
  base_ = position;
}

// Skips inactive positions, grows a region from the first active one while the next stays above
// the threshold, then picks its end and drops it from the profile. Each true result therefore
// moves the profile on, and callers repeat until false.
bool ActivityProfile::nextRegion(std::uint32_t& s, std::uint32_t& e, int minSize, int maxSize) {
  const std::uint64_t hi = maxSize > 0 ? static_cast<std::uint64_t>(maxSize) : 0;
  const std::uint64_t lo = minSize > 0 ? static_cast<std::uint64_t>(minSize) : 0;
  if (finalEnd_ <= hi) {
    s = e = 0;
    return false;
  }
  // Inactive positions below finalEnd can never start a region.
  while (!values_.empty() && base_ < finalEnd_ && values_.front() <= kActiveThreshold) {
    values_.pop_front();
    ++base_;
  }
  if (values_.empty() || base_ >= finalEnd_) {
    s = e = finalEnd_;
    return false;
  }
  const std::uint32_t a = base_;
  s = a;
  // The extent is decided only when a full maxSize stretch is final, because a later window could
  // still raise a position inside it. The 64-bit sum cannot wrap.
  if (a + hi > finalEnd_) {
    e = a;
    return false;
  }
  // The last position holding an entry: past it the profile has none.
  std::uint64_t lastEntry = static_cast<std::uint64_t>(base_) + values_.size() - 1;
  while (lastEntry > a && at(static_cast<std::uint32_t>(lastEntry)) <= 0) --lastEntry;

  std::uint64_t x = a;  // the region is [a, x + 1)
  double lowestMin = DBL_MAX;
  std::uint64_t splitEnd = 0;
  bool atMax = false;
  for (;;) {
    if (x >= lastEntry) break;  // no next entry
    if (x + 1 - a >= hi) {
      atMax = true;
      break;
    }
    const double next = at(static_cast<std::uint32_t>(x + 1));
    if (!(next > kActiveThreshold)) break;
    const std::uint64_t y = ++x;
    // Looks for a local minimum at y - 1, which would be the last position of the region [a, y).
    // For values 0.5, 0.3, 0.1, 0.4 from a = 100, y = 103 finds 0.1 at 102 and sets splitEnd to
    // 103. Equal minima go to the later one.
    if (y >= a + lo && y >= 1) {
      const double m = at(static_cast<std::uint32_t>(y - 1));
      const double before = y >= a + 2 ? at(static_cast<std::uint32_t>(y - 2)) : 0.0;
      if (m < before && m <= next && m <= lowestMin) {
        lowestMin = m;
        splitEnd = y;
      }
    }
  }
  std::uint64_t end = x + 1;
  // Only a region that reaches maxSize is split; a shorter one ends where activity ends, and any
  // minimum found is ignored.
  if (x + 1 - a >= hi) {
    if (!atMax) {
      end = splitEnd != 0 ? splitEnd : a + hi;
    } else if (splitEnd == 0) {
      end = a + hi;
    } else {
      // The loop stops before it can test the last allowed position, as that needs the value after
      // it. It is tested here and, if it is the lowest minimum, the region keeps its full length.
      const std::uint64_t last = a + hi - 1;
      const double v = at(static_cast<std::uint32_t>(last));
      const double after = at(static_cast<std::uint32_t>(a + hi));
      if (after > 0 && v <= lowestMin && v <= after && v < at(static_cast<std::uint32_t>(last - 1)))
        splitEnd = a + hi;
      end = splitEnd;
    }
  }
  e = static_cast<std::uint32_t>(end);
  dropBefore(e);
  return true;
}

void ActivityProfile::truncate(std::uint32_t position) {
  const std::uint32_t q = std::min(position, lastEnd_);
  lastEnd_ = q;
  if (q <= base_)
    values_.clear();
  else if (q - base_ < values_.size())
    values_.resize(q - base_);
  // The highest value makes nextRegion treat all remaining positions as final, so it can cut what
  // is left without waiting for another window.
  finalEnd_ = 0xFFFFFFFFu;
}

}  // namespace activeregion
