// ExponentialSampler.h: exponential variates drawn from JavaUtil::Random by the
// table method (Ahrens and Dieter's algorithm SA), so that the copy-number
// samplers repeat a Java run's draws exactly and evaluate no logarithm.
#pragma once
#include <vector>

namespace JavaUtil {
class Random;
}

namespace cnv {

// The table q_k = sum_{j<=k} (ln 2)^j / j!: 16 entries, the last exactly 1.0.
// Built once, on first use, whichever thread asks first.
const std::vector<double>& exponentialTable();

// One variate of the given mean. Takes one uniform draw about two times in
// three, a short run of draws otherwise.
double sampleExponential(double& mean, JavaUtil::Random& random);

}  // namespace cnv
