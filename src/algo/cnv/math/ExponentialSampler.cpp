// ExponentialSampler.cpp: the table and the draw of algorithm SA.
#include "algo/cnv/math/ExponentialSampler.h"

#include <algorithm>
#include <cmath>

#include "base/math/JavaUtilRandom.h"

namespace cnv {

namespace {

constexpr double kLn2 = 0.6931471805599453;

}  // namespace

const std::vector<double>& exponentialTable() {
  static const std::vector<double> table = [] {
    std::vector<double> t;
    // Same summation order as the Java reference, so the last entry rounds to 1.0.
    double q = 0, f = 1;
    for (int k = 1; q < 1.0 && t.size() < 19; ++k) {
      f *= k;
      q += std::pow(kLn2, k) / f;
      t.push_back(q);
    }
    return t;
  }();
  return table;
}

double sampleExponential(double& mean, JavaUtil::Random& random) {
  const std::vector<double>& q = exponentialTable();
  double a = 0;
  double u = random.nextDouble();
  while (u < 0.5) {
    a += q[0];
    u *= 2;
  }
  u += u - 1;
  if (u <= q[0]) return mean * (a + u);
  double umin = random.nextDouble();
  std::size_t i = 0;
  // Ends at the latest on the entry 1.0, which every u in [0, 1) is below.
  do {
    ++i;
    umin = std::min(umin, random.nextDouble());
  } while (u > q[i]);
  return mean * (a + umin * q[0]);
}

}  // namespace cnv
