// BrentOptimizer.cpp: Brent's minimisation; maximising negates the values the
// search compares while the returned pairs keep the function's sign.
#include "algo/cnv/math/BrentOptimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cnv {

namespace {

// 0.381966 rounded to single precision, not (3 - sqrt 5) / 2: the steps, and
// so the results, follow this value.
constexpr double kGolden = 0.3819659948348999;

// Copies the bytes with memcpy because reading a double through an integer pointer would break the
// aliasing rules. The sign bit becomes the integer's sign, so -0.0 also gives a negative pattern.
std::int64_t bitsOf(double x) {
  std::int64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

BrentOptimizer::BrentOptimizer(int maxIterations, double relativeThreshold, double absoluteThreshold)
    : maxIterations_(maxIterations), relativeThreshold_(relativeThreshold), absoluteThreshold_(absoluteThreshold) {}

BrentOptimizer::~BrentOptimizer() = default;

PointValue bestPoint(bool minimize, const PointValue& p, const PointValue& q) {
  if (minimize) return p.value <= q.value ? p : q;
  return p.value >= q.value ? p : q;
}

bool ulpEquals(double x, double y) {
  const std::int64_t xb = bitsOf(x), yb = bitsOf(y);
  if ((xb < 0) == (yb < 0)) {
    // Same sign: the patterns are ordered like the values; the difference
    // cannot overflow.
    const std::int64_t d = xb - yb;
    return d >= -1 && d <= 1;
  }
  // Opposite signs: p is the pattern with a clear sign bit, n the one with it set. Each is
  // measured from its own zero, and the two distances may add up to at most 1. The smallest
  // positive double and -0 give 1 and 0, so true; the smallest positive and smallest negative give
  // 1 and 1, so false.
  const std::int64_t p = xb < 0 ? yb : xb;
  const std::int64_t n = xb < 0 ? xb : yb;
  const std::uint64_t dPlus = static_cast<std::uint64_t>(p);
  const std::uint64_t dMinus = static_cast<std::uint64_t>(n) - 0x8000000000000000ULL;
  return dPlus <= 1 && dMinus <= 1 - dPlus;
}

PointValue BrentOptimizer::optimize(const std::function<double(double)>& function, bool minimize, double bound1,
                                    double bound2, double start) const {
  double a = std::min(bound1, bound2), b = std::max(bound1, bound2);
  // x is the best point by the signed values, w and v are earlier points for the parabola, d is
  // the latest step and e the one before it. All three points begin at the start, and e = 0 makes
  // the first step a golden one.
  double x = start, v = start, w = start, d = 0, e = 0;
  const double f0 = function(start);
  const double sign = minimize ? 1.0 : -1.0;
  double fx = sign * f0, fv = fx, fw = fx;
  PointValue current{start, f0}, best = current, previous;
  // Until a step has been made, `previous` is a default (0, 0) pair that was never evaluated and
  // must not compete for the result.
  bool havePrevious = false;
  auto result = [&] { return havePrevious ? bestPoint(minimize, best, bestPoint(minimize, previous, current)) : bestPoint(minimize, best, current); };

  for (int iter = 0;;) {
    const double m = 0.5 * (a + b);
    const double tol1 = relativeThreshold_ * std::fabs(x) + absoluteThreshold_;
    const double tol2 = 2 * tol1;
    // Equivalent to both ends lying within tol2 of x. With a = 1, b = 1.3 and tol2 = 0.2, x = 1.15
    // stops, but x = 1.05 goes on since b is 0.25 away.
    if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) return result();

    bool golden = true;
    if (std::fabs(e) > tol1) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0)
        p = -p;
      else
        q = -q;
      r = e;
      e = d;
      // The parabola's step p / q must land strictly inside (a, b) and be shorter than half the
      // step before last, which forces the steps to shrink. q = 0 fails the first two tests
      // together, so the division is never by zero.
      if (p > q * (a - x) && p < q * (b - x) && std::fabs(p) < std::fabs(0.5 * q * r)) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = x <= m ? tol1 : -tol1;
        golden = false;
      }
    }
    if (golden) {
      // Steps into the longer side of the bracket: for a = 0, b = 1, x = 0.25, e is 0.75 and u is
      // about 0.536.
      e = x < m ? b - x : a - x;
      d = kGolden * e;
    }

    double u;
    // Keeps u at least about tol1 from x, where a closer evaluation would tell little beyond
    // rounding.
    if (std::fabs(d) >= tol1)
      u = x + d;
    else
      u = d >= 0 ? x + tol1 : x - tol1;

    const double fuRaw = function(u);
    const double fu = sign * fuRaw;
    previous = current;
    havePrevious = true;
    current = PointValue{u, fuRaw};
    best = bestPoint(minimize, best, bestPoint(minimize, previous, current));

    // The old x becomes the bracket end on the side away from u. The shifts run from v to x so
    // that no value is overwritten before it is passed on.
    if (fu <= fx) {
      if (u < x)
        b = x;
      else
        a = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      // A w that coincides with x adds no third point to the parabola, so u replaces it even when
      // its value is worse.
      if (fu <= fw || ulpEquals(w, x)) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || ulpEquals(v, x) || ulpEquals(v, w)) {
        v = u;
        fv = fu;
      }
    }
    if (++iter >= maxIterations_) return result();
  }
}

}  // namespace cnv
