// PowerTables.cpp: detection powers of the tumor ALT and the normal genotype.
#include "algo/onco/TNsnv/PowerTables.h"

#include <cmath>

#include "algo/onco/common/LodPowerTable.h"
#include "base/math/Log10Math.h"

namespace onco::tnsnv {

// Computes detection powers by read depth: the chance that a normal shows enough reference reads
// to pass its LOD, and the chance that a tumor ALT does. Both table classes keep their parameters
// from init, fill one power for each depth below maxDepth, and answer deeper sites by the same
// calculation on the spot. init has to run first, as the parameters start at zero.
double normalDetectionPower(std::uint32_t depth, double error, double threshold) {
  const auto lod = [&](std::uint32_t i) {
    const double refReads = i, others = static_cast<double>(depth - i);
    return (refReads * std::log10(1 - error) + others * std::log10(error)) -
           (others * std::log10(0.5) + refReads * std::log10(0.5));
  };
  std::uint32_t first = 0;
  double previous = 0, current = 0;
  bool found = false;
  // With an error below 0.5 the LOD rises with the reference count, so the first hit is the
  // smallest sufficient count. At error 0.001 and threshold 2.2, seven of seven reads give 2.10
  // and fail; eight of eight give 2.40.
  for (std::uint32_t i = 0; i <= depth; ++i) {
    current = lod(i);
    if (current >= threshold) {
      first = i;
      found = true;
      break;
    }
    previous = current;
  }
  if (!found) return 0;
  const double log10e = std::log10(error);
  const int n = static_cast<int>(depth);
  double power = 0;
  for (std::uint32_t j = first; j <= depth; ++j)
    power += std::pow(10.0, log10BinomialProbability(n, n - static_cast<int>(j), log10e));
  // The count just below the cutoff adds the share of its LOD step that lies above the threshold:
  // previous 2.0, current 2.3 and threshold 2.2 give one third.
  if (first > 0)
    power += std::pow(10.0, log10BinomialProbability(n, n - static_cast<int>(first) + 1, log10e)) *
             (1 - (threshold - previous) / (current - previous));
  return power;
}

void AlleleFracPowerTable::init(std::uint32_t maxDepth, double error, double contamination, double threshold,
                                double alleleFraction, bool errorSwitch) {
  error_ = error;
  contamination_ = contamination;
  threshold_ = threshold;
  alleleFraction_ = alleleFraction;
  errorSwitch_ = errorSwitch;
  growLog10Tables(static_cast<int>(maxDepth) + 2);
  power_.resize(maxDepth);
  for (std::uint32_t d = 0; d < maxDepth; ++d) power_[d] = compute(d);
}

double AlleleFracPowerTable::compute(std::uint32_t depth) const {
  double fraction = 0;
  const int k = findMinAltCount(depth, error_, contamination_, threshold_, fraction);
  if (k < 0) return 0;
  return tumorDetectionPower(depth, k, error_, alleleFraction_, fraction, errorSwitch_ ? 1 : 0);
}

double AlleleFracPowerTable::power(std::uint32_t depth) const {
  return depth < power_.size() ? power_[depth] : compute(depth);
}

void NormalHomRefPowerTable::init(std::uint32_t maxDepth, double error, double threshold) {
  error_ = error;
  threshold_ = threshold;
  growLog10Tables(static_cast<int>(maxDepth) + 2);
  power_.resize(maxDepth);
  for (std::uint32_t d = 0; d < maxDepth; ++d) power_[d] = normalDetectionPower(d, error, threshold);
}

double NormalHomRefPowerTable::power(std::uint32_t depth) const {
  return depth < power_.size() ? power_[depth] : normalDetectionPower(depth, error_, threshold_);
}

}  // namespace onco::tnsnv
