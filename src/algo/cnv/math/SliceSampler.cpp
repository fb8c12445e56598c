// SliceSampler.cpp: the slice sampler with fixed caps, so that a draw's cost
// is bounded and the generator's draws follow one fixed order.
#include "algo/cnv/math/SliceSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/cnv/math/ExponentialSampler.h"
#include "base/math/JavaUtilRandom.h"

namespace cnv {

namespace {
// Each doubling adds the current length to one side, so after 16 of them the bracket spans at most
// 2^16 = 65536 widths.
constexpr int kMaxDoublings = 16;
constexpr int kMaxCandidates = 100;
constexpr double kEdge = 1e-10;

// The upper limit is applied last, so it wins if the interval is narrower than two margins.
double clampInside(double v, double lower, double upper) {
  return std::min(upper - kEdge, std::max(lower + kEdge, v));
}
}  // namespace

double sliceSample(JavaUtil::Random& random, const LogDensity& f, double lower, double upper, double x,
                   double width) {
  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  const double x0 = clampInside(x, lower, upper);
  double mean = 1.0;
  // Taking an exponential variate off the log-density is the log form of drawing a height
  // uniformly under the density, so no exp() is needed and an unnormalised f will do.
  const double y = f(x0) - sampleExponential(mean, random);
  double left = x0 - random.nextDouble() * width;
  double right = left + width;
  // An end at or beyond a limit counts as -inf: f is not evaluated there, and that end gives no
  // reason to go on doubling.
  double fLeft = left > lower ? f(left) : kMinusInf;
  double fRight = right < upper ? f(right) : kMinusInf;
  for (int k = 0; k < kMaxDoublings && (fLeft > y || fRight > y); ++k) {
    // The side is picked at random, not by which end is still above the slice.
    if (random.nextBoolean()) {
      left -= right - left;
      fLeft = left > lower ? f(left) : kMinusInf;
    } else {
      right += right - left;
      fRight = right < upper ? f(right) : kMinusInf;
    }
  }
  double x1 = 0;
  for (int tried = 0;; ++tried) {
    x1 = left + random.nextDouble() * (right - left);
    if (tried == kMaxCandidates) break;  // taken unevaluated
    if (x1 > lower && x1 < upper && f(x1) > y) break;
    // A rejected candidate becomes the end on its own side of x0, so the bracket shrinks but still
    // reaches x0.
    if (x1 < x0)
      left = x1;
    else
      right = x1;
  }
  return clampInside(x1, lower, upper);
}

double estimateStepWidth(const LogDensity& f, double x) {
  const double a = std::fabs(x);
  // At most half of |x|, so x - h keeps the sign of x; for x = 0.5 the step is 1e-6.
  const double h = std::min(0.5 * a, 1e-6);
  const double up = f(x + h);
  const double mid = f(x);
  const double down = f(x - h);
  const double d2 = (up - 2 * mid + down) / (h * h);
  if (d2 < 0) return std::sqrt(-1 / d2);
  return a / 10;
}

}  // namespace cnv
