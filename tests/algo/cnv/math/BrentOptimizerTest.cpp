// BrentOptimizerTest.cpp: Brent's method: the stop rule, ties, bounds and
// agreement with Commons Math's BrentOptimizer (an approximate oracle: its
// golden factor differs in the eighth decimal on purpose).
#include "algo/cnv/math/BrentOptimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

#include "JavaOracle.h"

namespace {

using cnv::BrentOptimizer;
using cnv::PointValue;

TEST(BrentOptimizerTest, SwappedBoundsFindTheSameExtremum) {
  BrentOptimizer opt(1000, 1e-10, 1e-12);
  // A parabola with its minimum of 2 at 1.5, inside the bounds. The exact comparisons of up and
  // down require both bound orders to end on identical doubles, not merely close ones.
  auto f = [](double x) { return (x - 1.5) * (x - 1.5) + 2; };
  const PointValue up = opt.optimize(f, true, -4, 6, 0);
  const PointValue down = opt.optimize(f, true, 6, -4, 0);
  EXPECT_NEAR(up.point, 1.5, 1e-6);
  EXPECT_EQ(up.point, down.point);
  EXPECT_EQ(up.value, down.value);
  // Maximising keeps the function's sign in the result.
  const PointValue max = opt.optimize([&](double x) { return -f(x); }, false, 6, -4, 0);
  EXPECT_NEAR(max.point, 1.5, 1e-6);
  EXPECT_NEAR(max.value, -2, 1e-12);
}

TEST(BrentOptimizerTest, StartAlreadyConvergedIsEvaluatedOnce) {
  BrentOptimizer opt(100, 0.01, 0.01);
  int calls = 0;
  // The interval is 0.001 wide and the tolerances are 0.01, so the stop rule holds before any
  // step. The function rises, so the start is returned even though the lower bound has a smaller
  // value.
  const PointValue r = opt.optimize([&](double x) { ++calls; return x * 3; }, true, 0.5, 0.501, 0.5005);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.point, 0.5005);
  EXPECT_EQ(r.value, 0.5005 * 3);
}

TEST(BrentOptimizerTest, ConstantFunctionMaximisedReturnsTheStart) {
  BrentOptimizer opt(1000, 0.001, 0.001);
  int calls = 0;
  // Every point ties at 7, so the start survives only if later ties do not replace it. The count
  // of calls shows that the search did go on past the start.
  const PointValue r = opt.optimize([&](double) { ++calls; return 7.0; }, false, 0, 5, 1.25);
  EXPECT_EQ(r.point, 1.25);
  EXPECT_EQ(r.value, 7.0);
  EXPECT_GT(calls, 1);
}

TEST(BrentOptimizerTest, TiesGoToTheFirstPair) {
  const PointValue p{1, 5}, q{2, 5}, lower{3, 4};
  // The flag is true for minimising. p and q tie at 5, so p wins both ways; against 4, p loses
  // when minimising and wins when maximising.
  EXPECT_EQ(cnv::bestPoint(true, p, q).point, 1);
  EXPECT_EQ(cnv::bestPoint(false, p, q).point, 1);
  EXPECT_EQ(cnv::bestPoint(true, p, lower).point, 3);
  EXPECT_EQ(cnv::bestPoint(false, p, lower).point, 1);
}

TEST(BrentOptimizerTest, IterationCapReturnsBestSoFar) {
  BrentOptimizer opt(3, 1e-12, 1e-14);
  int calls = 0;
  const PointValue r = opt.optimize([&](double x) { ++calls; return std::cos(x); }, true, 0, 6, 1);
  // One evaluation at the start plus one for each of the 3 iterations. The cap is no error: the
  // result only has to beat cos(1), not reach the minimum at pi.
  EXPECT_EQ(calls, 4);
  EXPECT_LT(r.value, std::cos(1.0));
}

TEST(BrentOptimizerTest, EmptyCallableThrowsBadCall) {
  BrentOptimizer opt(10, 0.01, 0.01);
  EXPECT_THROW(opt.optimize(std::function<double(double)>(), true, 0, 1, 0.5), std::bad_function_call);
}

TEST(BrentOptimizerTest, UlpEqualsAcrossZeroAndNeighbours) {
  // The smallest positive double, the direct neighbour of zero.
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case { double x, y; bool want; };
  // Values count as equal up to one representable step apart. From tiny to -tiny is two steps,
  // with zero between them.
  const Case cases[] = {
      {1.0, 1.0, true},
      {1.0, std::nextafter(1.0, 2.0), true},
      {1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0), false},
      {0.0, -0.0, true},        // both at distance 0 from their zero
      {tiny, -0.0, true},       // one step either side
      {tiny, -tiny, false},     // two steps apart through zero
      {-1.0, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " vs " + std::to_string(c.y));
    EXPECT_EQ(cnv::ulpEquals(c.x, c.y), c.want);
    // Swapped arguments must give the same answer.
    EXPECT_EQ(cnv::ulpEquals(c.y, c.x), c.want);
  }
}

// The same 100 convex functions as the Java oracle prints, on shifted intervals.
TEST(BrentOptimizerTest, HundredSmoothFunctionsAgreeWithCommonsMath) {
  const std::vector<std::string> lines = cnv_test::javaOracleLines("brent");
  ASSERT_FALSE(lines.empty()) << "the Java oracle printed nothing (scripts/setup installs the JDK and commons-math3)";
  ASSERT_EQ(lines.size(), 100u);
  BrentOptimizer opt(1000, 1e-10, 1e-12);
  for (int i = 0; i < 100; ++i) {
    // The slope of f is zero at t = c and its second derivative is positive, so c is the exact
    // minimum. It runs from -3 to 3.039, inside every interval: the first is -5 to 4, the last
    // -4.01 to 5.98.
    const double a = 0.5 + (i % 7), b = 0.1 * (i % 5), c = -3.0 + 0.061 * i;
    const double lo = -5.0 + 0.01 * i, hi = 4.0 + 0.02 * i, start = lo + 0.37 * (hi - lo);
    auto f = [&](double t) { return a * (t - c) * (t - c) + std::exp(b * (t - c)) - b * (t - c); };
    std::istringstream in(lines[i]);
    int index;
    std::string hex;
    in >> index >> hex;
    // Keeps each oracle line paired with the parameters computed from the same i.
    ASSERT_EQ(index, i);
    // strtod accepts hexadecimal floating-point text, which stream extraction into a double does
    // not read dependably.
    const double want = std::strtod(hex.c_str(), nullptr);
    const double got = opt.optimize(f, true, lo, hi, start).point;
    // Both stop on flat values near the minimum, about sqrt(eps) wide.
    EXPECT_NEAR(got, want, 1e-6) << "function " << i;
    // Checked against the known minimum as well, so agreement does not rest on the oracle alone.
    EXPECT_NEAR(got, c, 1e-6) << "function " << i;
  }
}

}  // namespace
