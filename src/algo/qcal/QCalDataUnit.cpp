// QCalDataUnit.cpp: the empirical-quality estimate: a binomial likelihood of
// the error count at each quality 0..60 times a Gaussian-shaped prior around
// the reported quality.
#include "algo/qcal/QCalDataUnit.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "base/math/Log10Math.h"

namespace {

constexpr int kMaxEstimate = 60;
constexpr int kPriorSpan = 40;
// Counts above this are scaled down; the binomial terms take int arguments.
constexpr double kMaxTrials = 2147483646.0;

struct EstimateTables {
  double prior[kPriorSpan + 1];
  double log10Error[kMaxEstimate + 1];
  double log10Correct[kMaxEstimate + 1];
  EstimateTables() {
    // log10(0.9 exp(-2 d^2)), taken apart so that it stays finite: the
    // exponential itself is 0 in doubles from d = 20 on, and a prior of
    // -infinity (or -DBL_MAX) there would swallow the likelihood, so that a
    // reported quality of 80 or more always estimated 0.
    for (int d = 0; d <= kPriorSpan; ++d) prior[d] = std::log10(0.9) - 2.0 * d * d / std::log(10.0);
    for (int q = 0; q <= kMaxEstimate; ++q) {
      log10Error[q] = -q / 10.0;
      log10Correct[q] = std::log10(1.0 - std::pow(10.0, -q / 10.0));
    }
  }
};

// Made on first use (a thread-safe local static): only recalibration runs
// estimate, and its first log10 and pow calls cost every other start.
const EstimateTables& tables() {
  static const EstimateTables t;
  return t;
}

}  // namespace

double estimateEmpiricalQuality(std::uint64_t observations, int maxQuality, double reportedQuality,
                                double errors) {
  const EstimateTables& t = tables();
  // One pseudo-error and one pseudo-success keep 0 errors from meaning Q infinity.
  double n = static_cast<double>(observations) + 2.0;
  double k = std::floor(errors + 0.5) + 1.0;
  // Counted cells never hold more errors than observations; a corrupt count
  // must still give integer arguments in range.
  if (!(k <= n)) k = n;
  if (k < 0) k = 0;
  if (n > kMaxTrials) {
    k = std::floor(k * (kMaxTrials / n) + 0.5);
    n = kMaxTrials;
  }
  const int ni = static_cast<int>(n), ki = static_cast<int>(k);
  const double binomial = log10Binomial(ni, ki);
  int best = 0;
  double bestValue = -DBL_MAX;
  for (int q = 0; q <= kMaxEstimate; ++q) {
    double likelihood = binomial + k * t.log10Error[q] + (n - k) * t.log10Correct[q];
    if (!std::isfinite(likelihood)) likelihood = -DBL_MAX;
    double distance = std::fabs(std::trunc(q - reportedQuality));
    int d = distance < kPriorSpan ? static_cast<int>(distance) : kPriorSpan;
    double posterior = likelihood + t.prior[d];
    if (posterior > bestValue) {
      bestValue = posterior;
      best = q;
    }
  }
  return best < maxQuality ? best : maxQuality;
}

double QCalDataUnit::computeEmpiricalQuality(int maxQuality, double prior) {
  empiricalQuality = estimateEmpiricalQuality(observations, maxQuality, prior, errorCount());
  return empiricalQuality;
}
