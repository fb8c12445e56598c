// LodPowerTable.cpp: the minimum ALT count of a tumor LOD and its detection power.
#include "algo/onco/common/LodPowerTable.h"

#include <cmath>

#include "base/math/Log10Math.h"

namespace onco {

namespace {

// Finds the smallest ALT count whose LOD reaches a threshold at a given depth, and turns it into a
// detection probability by summing a binomial's upper tail. init stores the count and fraction of
// each depth below the table size; power reads them or, past the table, repeats the search with
// the stored parameters, so init has to run first.
double lodAt(std::uint32_t n, std::uint32_t i, double e, double c) {
  const double g = static_cast<double>(i) / n;
  // Capping at the contamination makes both hypotheses equal, and the LOD 0, until the observed
  // fraction exceeds it: 1 ALT in 100 reads at contamination 0.02 scores 0.
  const double h = g > c ? c : g;
  const auto pAlt = [e](double x) { return x * (1 - e) + (1 - x) * e; };
  const auto pRef = [e](double x) { return x * e + (1 - x) * (1 - e); };
  const double alt = i, ref = static_cast<double>(n - i);
  return alt * std::log10(pAlt(g)) + ref * std::log10(pRef(g)) -
         (alt * std::log10(pAlt(h)) + ref * std::log10(pRef(h)));
}

double binomial(std::uint32_t n, int k, double p) {
  return std::pow(10.0, log10BinomialProbability(static_cast<int>(n), k, std::log10(p)));
}

}  // namespace

int findMinAltCount(std::uint32_t depth, double error, double contamination, double threshold,
                    double& fraction) {
  if (depth == 0) return -1;  // 0/0 gives no fraction, so no LOD
  double previous = 0;
  for (std::uint32_t i = 0; i <= depth; ++i) {
    const double lod = lodAt(depth, i, error, contamination);
    if (lod >= threshold) {
      // With LODs 4 and 7 around a threshold of 6 this is 1 - 2/3 = 1/3.
      fraction = 1 - (threshold - previous) / (lod - previous);
      return static_cast<int>(i);
    }
    previous = lod;
  }
  return -1;
}

double tumorDetectionPower(std::uint32_t depth, int minAlt, double error, double alleleFraction,
                           double fraction, double errorSwitch) {
  // For error 0.01 and allele fraction 0.1, p is 0.099 with the switch at 0 and 0.099 + 0.009 =
  // 0.108 with it at 1.
  const double p = (1 - error) * alleleFraction + errorSwitch * (1 - alleleFraction) * error;
  double sum = 0;
  for (std::uint32_t j = static_cast<std::uint32_t>(minAlt); j <= depth; ++j) sum += binomial(depth, static_cast<int>(j), p);
  // A minimum of 0 has no lower count to take a share of.
  if (minAlt > 0) sum += fraction * binomial(depth, minAlt - 1, p);
  return sum;
}

void LodPowerTable::init(std::uint32_t maxDepth, double error, double contamination, double threshold,
                         double errorSwitch) {
  error_ = error;
  contamination_ = contamination;
  threshold_ = threshold;
  errorSwitch_ = errorSwitch;
  minAltCount_.assign(maxDepth, -1);
  fraction_.assign(maxDepth, 0.0);
  growLog10Tables(static_cast<int>(maxDepth) + 2);
  double fraction = 0;  // a depth without a count keeps the previous fraction
  for (std::uint32_t d = 0; d < maxDepth; ++d) {
    minAltCount_[d] = findMinAltCount(d, error, contamination, threshold, fraction);
    fraction_[d] = fraction;
  }
}

double LodPowerTable::power(std::uint32_t depth, double alleleFraction) const {
  int k;
  double fraction = 0;
  if (depth < minAltCount_.size()) {
    k = minAltCount_[depth];
    fraction = fraction_[depth];
  } else {
    k = findMinAltCount(depth, error_, contamination_, threshold_, fraction);
  }
  // -1 means no count suffices at this depth; it must not reach the unsigned cast in
  // tumorDetectionPower.
  if (k < 0) return 0;
  return tumorDetectionPower(depth, k, error_, alleleFraction, fraction, errorSwitch_);
}

}  // namespace onco
