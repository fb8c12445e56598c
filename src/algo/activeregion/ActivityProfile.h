// ActivityProfile.h: per-position activity probabilities, smoothed with a
// Gaussian kernel, cut into active regions once they can no longer change.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace activeregion {

// Owned by one engine and used on its thread only. Positions are 0-based on
// the current contig. Call order per stretch of contig: reset, then addStates
// for consecutive increasing windows with nextRegion after each, then truncate
// and nextRegion until it returns false.
class ActivityProfile {
 public:
  // A half-width of 0 keeps no kernel: probabilities are not spread.
  ActivityProfile(int maxHalfWidth, double sigma, double minWeight);

  // Empties the profile; nothing is spread below `start` from now on.
  void reset(std::uint32_t start);
  // The reach of a probability past its position plus a margin: kernel
  // half-width + 50 (50 without kernel).
  int getExtension() const { return kernel_.empty() ? 50 : static_cast<int>(kernel_.size()) + 49; }
  // Adds the probabilities of [from, to); an extent above 0 spreads the
  // probability more widely (see centredExtents). Values at or below 0 add nothing.
  void addStates(std::uint32_t from, std::uint32_t to, const double* probabilities,
                 const std::int32_t* extents);
  // True with the next active region [start, end) of at least `minSize` (when
  // split) and at most `maxSize` positions; false with `end` the position up
  // to which every position is known to be inactive (`start` = `end`, or the
  // start of a region whose extent is not known yet).
  bool nextRegion(std::uint32_t& start, std::uint32_t& end, int minSize, int maxSize);
  // No more windows: drops what lies at or past min(position, last window's
  // end) and makes every position final.
  void truncate(std::uint32_t position);

  const std::vector<double>& kernel() const { return kernel_; }
  // The smoothed probability at a position (0 when nothing landed there, or
  // when a cut region or an inactive stretch already took it).
  double at(std::uint32_t position) const;
  // The end of the last window added; every position below finalEnd() is final.
  std::uint32_t lastEnd() const { return lastEnd_; }
  std::uint32_t finalEnd() const { return finalEnd_; }

  // Set: an extent multiplies the weight of its position; clear: the
  // probability is spread once from every position the extent reaches.
  bool centredExtents = true;

  static constexpr double kActiveThreshold = 0.002;

 private:
  void spread(std::int64_t p, double x);
  void dropBefore(std::uint32_t position);

  std::vector<double> kernel_;  // one-sided weights for offsets 0..c
  // Smoothed probabilities of [base_, base_ + values_.size()); a position
  // that received probability holds a value above 0, so 0 means "no entry".
  std::deque<double> values_;
  std::uint32_t base_ = 0;
  std::uint32_t start_ = 0;
  std::uint32_t lastEnd_ = 0;
  std::uint32_t finalEnd_ = 0;
};

}  // namespace activeregion
