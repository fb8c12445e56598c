// QCalDataUnit.h: the 32-byte counting cell of recalibration tables and the
// empirical-quality estimate made from its counts.
#pragma once
#include <cstdint>

// Errors are fixed point with 24 fractional bits so that sums over billions of
// bases stay exact and tables merge by integer addition.
inline constexpr double kErrorScale = 16777216.0;        // 2^24
inline constexpr double kErrorUnit = 1.0 / kErrorScale;  // 2^-24

// The layout is part of the partial table file: four 8-byte fields, no padding.
struct QCalDataUnit {
  double reportedQuality = 0.0;
  double empiricalQuality = -1.0;  // -1: not computed
  std::uint64_t observations = 0;
  std::uint64_t errors = 0;

  double errorCount() const { return static_cast<double>(errors) * kErrorUnit; }
  // estimateEmpiricalQuality of this cell, also stored in empiricalQuality.
  double computeEmpiricalQuality(int maxQuality, double prior);
};
static_assert(sizeof(QCalDataUnit) == 32);

// The maximum-posterior Phred quality (0 to 60, at most maxQuality) of
// `observations` bases with `errors` errors, around the prior quality
// `reportedQuality`, which must be finite. Safe from any thread.
double estimateEmpiricalQuality(std::uint64_t observations, int maxQuality, double reportedQuality,
                                double errors);
