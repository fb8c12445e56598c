// StrandBiasStats.cpp: hypergeometric probability, Fisher's exact test and the
// symmetric odds ratio of a strand table.
#include "algo/annotator/StrandBiasStats.h"

#include <algorithm>
#include <cmath>

#include "base/math/Log10Math.h"

namespace {

enum { kRefFwd = 0, kRefRev = 1, kAltFwd = 2, kAltRev = 3 };

// One walk along the tables of equal margins, in steps of `step` on REF
// forward and ALT reverse (and -step on the two others), from `start`.
// `sum` adds the probabilities not above `threshold`; `all` stays true while
// every table met is that improbable.
void walk(const std::int32_t start[4], int step, double threshold, double& sum, bool& all) {
  std::int32_t t[4] = {start[0], start[1], start[2], start[3]};
  sum = 0;
  all = true;
  for (;;) {
    // Stop before a cell would go below 0.
    if (step < 0 ? (t[kRefFwd] <= 0 || t[kAltRev] <= 0) : (t[kRefRev] <= 0 || t[kAltFwd] <= 0)) return;
    t[kRefFwd] += step;
    t[kAltRev] += step;
    t[kRefRev] -= step;
    t[kAltFwd] -= step;
    double q = hypergeometricProbability(t);
    if (q <= threshold)
      sum += q;
    else
      all = false;
  }
}

}  // namespace

double hypergeometricProbability(const std::int32_t t[4]) {
  const std::int64_t n = static_cast<std::int64_t>(t[0]) + t[1] + t[2] + t[3];
  double l = log10Factorial(t[0] + t[1]) + log10Factorial(t[2] + t[3]) + log10Factorial(t[0] + t[2]) +
             log10Factorial(t[1] + t[3]) - log10Factorial(t[0]) - log10Factorial(t[1]) -
             log10Factorial(t[2]) - log10Factorial(t[3]) - log10Factorial(static_cast<int>(n));
  return std::pow(10.0, l);
}

double fisherExactTest(const std::int32_t* cap, std::int32_t t[4], bool oneSided) {
  const std::int64_t total = static_cast<std::int64_t>(t[0]) + t[1] + t[2] + t[3];
  if (total > 2 * static_cast<std::int64_t>(*cap)) {
    // In integers: the truncation is exact, with no rounding of cap / total.
    for (int i = 0; i < 4; ++i) t[i] = static_cast<std::int32_t>(t[i] * static_cast<std::int64_t>(*cap) / total);
  }
  const double p0 = hypergeometricProbability(t);
  const double threshold = p0 + 1e-10 * p0;
  double sumA, sumB;
  bool allA, allB;
  walk(t, -1, threshold, sumA, allA);
  walk(t, +1, threshold, sumB, allB);
  double p;
  if (!oneSided)
    p = p0 + sumA + sumB;
  else if (!allA)
    p = p0 + sumB;
  else if (!allB)
    p = p0 + sumA;
  else
    p = p0 + std::min(sumA, sumB);
  return std::min(1.0, p);
}

double symmetricOddsRatio(std::int32_t t[4]) {
  for (int i = 0; i < 4; ++i) ++t[i];
  const std::int64_t rf = t[kRefFwd], rr = t[kRefRev], af = t[kAltFwd], ar = t[kAltRev];
  const double R = static_cast<double>(rf * ar) / static_cast<double>(rr * af);
  const double refRatio = static_cast<double>(std::min(rf, rr)) / static_cast<double>(std::max(rf, rr));
  const double altRatio = static_cast<double>(std::min(af, ar)) / static_cast<double>(std::max(af, ar));
  return std::log((R + 1 / R) * refRatio / altRatio);
}
