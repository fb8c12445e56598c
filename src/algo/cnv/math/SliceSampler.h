// SliceSampler.h: univariate slice sampling (doubling, then shrinking) of an
// unnormalised log-density, and the step width that tunes it, for the
// copy-ratio and allele-fraction Gibbs samplers.
#pragma once
#include <functional>

namespace JavaUtil {
class Random;
}

namespace cnv {

using LogDensity = std::function<double(double)>;

// One step from x inside the open interval (lower, upper); the result stays
// at least 1e-10 inside both limits. Draws, in this order: one exponential
// variate, one uniform for the placement, one boolean per doubling (16 at
// most), one uniform per candidate (100 evaluated at most; then one more is
// taken unevaluated). Never fails: a density that is -inf or NaN everywhere
// returns the 101st candidate. Fills the exponential table when empty.
double sliceSample(JavaUtil::Random& random, const LogDensity& logDensity, double lower, double upper, double x,
                   double width);

// The standard deviation of the Gaussian with the log-density's curvature at
// x; |x| / 10 where the curvature is not negative (or NaN).
double estimateStepWidth(const LogDensity& logDensity, double x);

}  // namespace cnv
