// SliceSamplerTest.cpp: the slice sampler against known distributions
// (Kolmogorov-Smirnov against the true CDF), its repeatability, its limits and
// the step-width estimate.
#include "algo/cnv/math/SliceSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>

#include "base/math/JavaUtilRandom.h"

namespace {

using cnv::sliceSample;

// Runs the slice sampler as a Markov chain and judges its draws against exact distribution
// functions. Each draw becomes the start of the next, and the generator is seeded anew on each
// call, so equal arguments must give an identical chain. The draws then go through a
// Kolmogorov-Smirnov test, while separate cases probe the range limits, densities that reject
// everything and the step-width estimate.
std::vector<double> chain(const cnv::LogDensity& f, double lower, double upper, double start, double width, int n) {
  JavaUtil::Random random(42);
  std::vector<double> out;
  double x = start;
  for (int i = 0; i < n; ++i) out.push_back(x = sliceSample(random, f, lower, upper, x, width));
  return out;
}

// The asymptotic p-value of the one-sample KS statistic of n draws.
double ksPValue(std::vector<double> draws, const std::function<double(double)>& cdf) {
  std::sort(draws.begin(), draws.end());
  const double n = static_cast<double>(draws.size());
  double d = 0;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    const double c = cdf(draws[i]);
    // The empirical distribution jumps from i/n to (i+1)/n at each sorted draw, so the largest gap
    // can lie on either side of the jump and both are measured.
    d = std::max({d, std::fabs((i + 1) / n - c), std::fabs(c - i / n)});
  }
  const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
  double p = 0;
  for (int k = 1; k < 100; ++k) p += 2 * ((k % 2) ? 1 : -1) * std::exp(-2.0 * k * k * lambda * lambda);
  // The truncated alternating series can leave the unit range: at lambda 0 its 99 terms sum to 2,
  // which is clamped to 1.
  return std::clamp(p, 0.0, 1.0);
}

TEST(SliceSamplerTest, DrawsFollowTheDensityAndRepeat) {
  struct Case {
    const char* name;
    cnv::LogDensity logDensity;
    double lower, upper, start, width;
    std::function<double(double)> cdf;
  };
  // The log densities leave out their normalising constants, as a slice sampler needs only
  // differences of the log density; the CDFs are fully normalised. The finite limits of the normal
  // and gamma cases cut off a negligible tail.
  const Case cases[] = {
      {"N(0,1)", [](double x) { return -0.5 * x * x; }, -20, 20, 0, 1,
       [](double x) { return boost::math::cdf(boost::math::normal(), x); }},
      {"Beta(5,95)", [](double x) { return 4 * std::log(x) + 94 * std::log1p(-x); }, 0, 1, 0.05, 0.02,
       [](double x) { return boost::math::cdf(boost::math::beta_distribution<>(5, 95), x); }},
      {"Gamma(3, scale 2)", [](double x) { return 2 * std::log(x) - x / 2; }, 0, 200, 6, 3,
       [](double x) { return boost::math::cdf(boost::math::gamma_distribution<>(3, 2), x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> draws = chain(c.logDensity, c.lower, c.upper, c.start, c.width, 100000);
    // With 100000 draws this demands a largest gap below roughly 0.0051. The fixed seed makes the
    // outcome repeatable.
    EXPECT_GT(ksPValue(draws, c.cdf), 0.01);
    EXPECT_EQ(chain(c.logDensity, c.lower, c.upper, c.start, c.width, 100000), draws);
  }
}

TEST(SliceSamplerTest, LimitsAndDegenerateDensities) {
  JavaUtil::Random random(42);
  // Width 0 keeps the (clamped) start.
  EXPECT_EQ(sliceSample(random, [](double x) { return -x * x; }, -1, 1, 0.25, 0), 0.25);
  // A start on or beyond a limit is pulled 1e-10 inside it, so densities that are infinite or
  // undefined at the limit are not evaluated there.
  EXPECT_EQ(sliceSample(random, [](double) { return 0.0; }, 0, 1, 1.0, 0), 1 - 1e-10);
  EXPECT_EQ(sliceSample(random, [](double) { return 0.0; }, 0, 1, -3.0, 0), 1e-10);
  // A density that is -inf everywhere: 100 evaluated candidates, then one taken.
  int calls = 0;
  const double minusInf = -std::numeric_limits<double>::infinity();
  const double x = sliceSample(random, [&](double) { return ++calls, minusInf; }, 0, 1, 0.5, 0.1);
  EXPECT_GT(x, 0);
  EXPECT_LT(x, 1);
  // An upper bound of 103 density calls, so a density that accepts nothing still ends.
  EXPECT_LE(calls, 1 + 2 + 100);
  for (int i = 0; i < 200; ++i) {
    // The step width is a billion times the range, so the interval must be cut back to the limits,
    // each with its 1e-10 margin.
    const double y = sliceSample(random, [](double v) { return -v; }, 0, 1e-9, 5e-10, 1);
    EXPECT_GE(y, 1e-10);
    EXPECT_LE(y, 1e-9 - 1e-10);
  }
}

TEST(SliceSamplerTest, StepWidthFromCurvature) {
  // The second derivative is -1/4, and the width is 1/sqrt(1/4) = 2, the standard deviation of
  // that normal.
  EXPECT_NEAR(cnv::estimateStepWidth([](double x) { return -0.5 * x * x / 4; }, 1.0), 2.0, 1e-3);
  // Flat or convex: a tenth of |x|; at 0 the width is 0.
  EXPECT_DOUBLE_EQ(cnv::estimateStepWidth([](double) { return 1.0; }, 3.0), 0.3);
  EXPECT_DOUBLE_EQ(cnv::estimateStepWidth([](double x) { return x * x; }, -2.0), 0.2);
  EXPECT_DOUBLE_EQ(cnv::estimateStepWidth([](double x) { return -x * x; }, 0.0), 0.0);
}

}  // namespace
