// CopyRatioModeller.cpp: the Gibbs sampler of the copy-ratio model.
#include "algo/cnv/modeller/CopyRatioModeller.h"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>

#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/math/SliceSampler.h"
#include "base/math/JavaUtilRandom.h"
#include "base/math/Log10Math.h"

namespace cnv {

namespace {
// Turns natural logs into base-10 logs: ln(100) = 4.605 times this is 2.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

CopyRatioModeller::~CopyRatioModeller() = default;

// Rebuilds all state from the list: each segment's values, its mean as the starting mean, no
// outliers, and an average within-segment variance. Nothing carries over from an earlier run, so
// it can be called again after a merge.
void CopyRatioModeller::initialize(const std::vector<CnvSegment>& list) {
  segments = list;
  numTargets = 0;
  // Starting values that the first ordinary signal value replaces in both directions.
  minValue = 2147483647.0;
  maxValue = -2147483647.0;
  targetValues.assign(segments.size(), {});
  outlierIndicators.assign(segments.size(), {});
  means.assign(segments.size(), kNaN);
  // Segments of one target have no sample variance: the start variance
  // averages the segments that have one.
  double varianceSum = 0;
  int varianceCount = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const CnvSegment& seg = segments[s];
    std::vector<double>& x = targetValues[s];
    if (seg.targetCount > 0 && seg.targetSegments != nullptr) {
      const std::vector<double>& signal = seg.targetSegments->workingSignal;
      // The segment's targets are the half-open index range from firstTarget to endTarget of the
      // working signal, copied so that the chain has its own values.
      x.assign(signal.begin() + seg.firstTarget, signal.begin() + seg.endTarget);
    }
    double sum = 0;
    for (double v : x) {
      sum += v;
      minValue = std::min(minValue, v);
      maxValue = std::max(maxValue, v);
    }
    numTargets += static_cast<int>(x.size());
    const double n = static_cast<double>(x.size());
    const double m = sum / n;
    double sd = 0, sq = 0;
    for (double v : x) {
      sd += v - m;
      sq += (v - m) * (v - m);
    }
    // The sum of deviations sd would be 0 in exact arithmetic; its term corrects for rounding in
    // the mean. Values 1, 2, 3 give m = 2, sq = 2 and a variance of 1. With one value or none this
    // is 0 / 0, and the NaN is kept out of the average by the test below.
    const double var = (sq - sd * sd / n) / (n - 1);
    if (std::isfinite(var)) {
      varianceSum += var;
      ++varianceCount;
    }
    means[s] = x.empty() ? kNaN : m;
    outlierIndicators[s].assign(x.size(), false);
  }
  const double meanVariance = varianceCount > 0 ? varianceSum / varianceCount : kNaN;
  variance = meanVariance;
  varianceWidth = std::sqrt(2 * meanVariance / numTargets) / 10;
  // This is the standard error of the mean for a segment of average size. With variance 0.04, 8
  // segments and 200 targets, that is 25 targets each and sqrt(8 * 0.04 / 200) = 0.04.
  meanWidth = std::sqrt(static_cast<double>(segments.size()) * meanVariance / numTargets);
  // Outliers are taken as uniform over the observed range, so a range of 4 gives each a density of
  // 1/4, stored as its log.
  logOutlierDensity = -std::log(maxValue - minValue);
  // Equals the mean of the Beta(5, 95) prior used in sampleOutlierProbability.
  outlierProbability = 0.05;
  varianceDraws.clear();
  outlierProbabilityDraws.clear();
  meanDraws.clear();
}

// Gaussian log-likelihood of one segment's inliers, without the terms that do not depend on the
// mean, since the slice sampler needs no normalisation. If every target is an outlier the result
// is flat at 0.
double CopyRatioModeller::meanLogLikelihood(double mean, int segment) const {
  const std::vector<double>& x = targetValues[static_cast<std::size_t>(segment)];
  const std::vector<bool>& outlier = outlierIndicators[static_cast<std::size_t>(segment)];
  double sum = 0;
  for (std::size_t t = 0; t < x.size(); ++t)
    if (!outlier[t]) sum += (x[t] - mean) * (x[t] - mean);
  return -sum / (2 * variance);
}

// Runs over the inliers of all segments, as they share one variance. The log(v) term has to stay
// because v is what varies here; only the constant with 2 pi is dropped. The NaN mean of an empty
// segment is never read, as it has no targets.
double CopyRatioModeller::varianceLogLikelihood(double v) const {
  const double halfLog = 0.5 * std::log(v);
  double total = 0;
  for (std::size_t s = 0; s < targetValues.size(); ++s) {
    const std::vector<double>& x = targetValues[s];
    for (std::size_t t = 0; t < x.size(); ++t) {
      if (outlierIndicators[s][t]) continue;
      const double d = x[t] - means[s];
      total += d * d / (2 * v) + halfLog;
    }
  }
  return -total;
}

double CopyRatioModeller::sampleVariance(JavaUtil::Random& random) const {
  // The lower limit above zero keeps the log and the division in the likelihood finite.
  return sliceSample(
      random, [this](double v) { return varianceLogLikelihood(v); }, 1e-10, 10, variance, varianceWidth);
}

// Draws directly from the Beta posterior by putting one uniform through the inverse distribution
// function, so no slice step is needed. With 200 targets and 10 outliers it is Beta(15, 285),
// whose mean is 0.05.
double CopyRatioModeller::sampleOutlierProbability(JavaUtil::Random& random) const {
  int outliers = 0;
  for (const auto& bits : outlierIndicators)
    for (bool b : bits) outliers += b ? 1 : 0;
  const double u = random.nextDouble();
  return boost::math::ibeta_inv(5.0 + outliers, 95.0 + numTargets - outliers, u);
}

std::vector<double> CopyRatioModeller::sampleMeans(JavaUtil::Random& random) const {
  std::vector<double> out(segments.size(), kNaN);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    // An empty segment stays NaN and uses no random numbers.
    if (targetValues[s].empty()) continue;
    const int index = static_cast<int>(s);
    // All segments share the same limits, the smallest and largest value over the whole list, and
    // the same step width.
    out[s] = sliceSample(
        random, [this, index](double mu) { return meanLogLikelihood(mu, index); }, minValue, maxValue, means[s],
        meanWidth);
  }
  return out;
}

// Weighs two explanations for each target, the uniform outlier density and the Gaussian around its
// segment's mean, each times its prior probability. One uniform is drawn per target, in segment
// and target order.
std::vector<std::vector<bool>> CopyRatioModeller::sampleOutlierIndicators(JavaUtil::Random& random) const {
  std::vector<std::vector<bool>> out(segments.size());
  const double logOut = (std::log(outlierProbability) + logOutlierDensity) * kLog10E;
  // The part of the inlier's log-density that is the same for every target, computed once outside
  // the loops.
  const double logInBase = std::log(1 - outlierProbability) - 0.5 * std::log(kTwoPi * variance);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::vector<double>& x = targetValues[s];
    out[s].assign(x.size(), false);
    for (std::size_t t = 0; t < x.size(); ++t) {
      const double d = x[t] - means[s];
      double pair[2] = {logOut, (logInBase - d * d / (2 * variance)) * kLog10E};
      normalizeLog10(pair, false, false);
      // After normalising, pair[0] is used as the outlier's share of the two weights; a share of
      // 0.3 flags the target when the uniform falls below 0.3.
      out[s][t] = pair[0] > random.nextDouble();
    }
  }
  return out;
}

void CopyRatioModeller::run(JavaUtil::Random& random, int numSamples, int burnIn) {
  if (numSamples < 2) return;
  for (int i = 1; i < numSamples; ++i) {
    // Every step reads members set by the ones before it: the variance uses the means and
    // indicators of the previous iteration, while the indicators, drawn last, use the new
    // variance, probability and means.
    variance = sampleVariance(random);
    outlierProbability = sampleOutlierProbability(random);
    means = sampleMeans(random);
    outlierIndicators = sampleOutlierIndicators(random);
    // The loop starts at 1, so even burnIn = 0 leaves out the starting state: 100 samples then
    // keep 99 draws.
    if (i >= burnIn) {
      varianceDraws.push_back(variance);
      outlierProbabilityDraws.push_back(outlierProbability);
      meanDraws.push_back(means);
    }
  }
}

// Turns the draws from one vector per iteration into one column per segment, in the order of
// segments, and summarises each column.
std::vector<Posterior> CopyRatioModeller::getMeanPosteriors(double alpha) const {
  std::vector<Posterior> out;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    std::vector<double> draws;
    draws.reserve(meanDraws.size());
    for (const auto& d : meanDraws) draws.push_back(d[s]);
    out.push_back(computePosterior(std::move(draws), alpha));
  }
  return out;
}

Posterior CopyRatioModeller::getVariancePosterior(double alpha) const {
  return computePosterior(varianceDraws, alpha);
}

Posterior CopyRatioModeller::getOutlierProbabilityPosterior(double alpha) const {
  return computePosterior(outlierProbabilityDraws, alpha);
}

}  // namespace cnv
