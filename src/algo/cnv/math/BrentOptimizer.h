// BrentOptimizer.h: the extremum of a function of one variable on a closed
// interval by Brent's method (parabolic steps when safe, golden-section steps
// otherwise), for the allele-fraction fits and the kernel-density mode.
#pragma once
#include <functional>

namespace cnv {

// A point and the function's value there, with the function's own sign.
struct PointValue {
  double point = 0;
  double value = 0;
};

// Holds only its settings: one instance serves any number of calls, from one
// thread at a time.
class BrentOptimizer {
 public:
  // The tolerance at x is relativeThreshold * |x| + absoluteThreshold;
  // maxIterations counts the evaluations after the one at the start.
  BrentOptimizer(int maxIterations, double relativeThreshold, double absoluteThreshold);
  virtual ~BrentOptimizer();

  // The best evaluated pair; the bounds may come in either order and `start`
  // is evaluated first. Running out of steps is not an error. Throws
  // std::bad_function_call for an empty `function`.
  PointValue optimize(const std::function<double(double)>& function, bool minimize, double bound1,
                      double bound2, double start) const;

  int maxIterations() const { return maxIterations_; }
  double relativeThreshold() const { return relativeThreshold_; }
  double absoluteThreshold() const { return absoluteThreshold_; }

 private:
  int maxIterations_;
  double relativeThreshold_;
  double absoluteThreshold_;
};

// Ties go to `p`.
PointValue bestPoint(bool minimize, const PointValue& p, const PointValue& q);

// True when x and y are equal or adjacent doubles (+0 and -0 adjacent too).
bool ulpEquals(double x, double y);

}  // namespace cnv
