// BayesianMultivariateGaussianTest.cpp: the component arithmetic against numpy
// and scipy, the repair of covariances, the random start's draw order, the
// dump, and the M-step for components that receive no data.
#include "algo/varcal/BayesianMultivariateGaussian.h"

#include "VarcalTestUtil.h"
#include "algo/varcal/Datum.h"
#include "base/math/JavaUtilRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

using varcal::BayesianMultivariateGaussian;
using varcal::Datum;
using varcal::Matrix;
using varcal_test::numbers;
using varcal_test::oracleRows;

namespace {

// The oracle's components by id.
std::map<std::string, std::unique_ptr<BayesianMultivariateGaussian>> oracleGaussians() {
  std::map<std::string, std::unique_ptr<BayesianMultivariateGaussian>> out;
  for (const auto& row : oracleRows("gauss")) {
    const int d = std::stoi(row[1]);
    auto g = std::make_unique<BayesianMultivariateGaussian>(d);
    g->mu = numbers(row, 2, d);
    const std::vector<double> s = numbers(row, 2 + d, d * d);
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) g->sigma(i, j) = s[i * d + j];
    out[row[0]] = std::move(g);
  }
  return out;
}

double printedDet(const BayesianMultivariateGaussian& g) {
  std::ostringstream out;
  g.print(out, "");
  const std::string text = out.str();
  const std::size_t at = text.find("det = ");
  return std::stod(text.substr(at + 6));
}

}  // namespace

TEST(BayesianMultivariateGaussianTest, ArithmeticAgreesWithNumpyAndScipy) {
  auto gaussians = oracleGaussians();
  ASSERT_EQ(gaussians.size(), 36u) << "gaussian_oracle.tsv missing or short";

  for (const auto& row : oracleRows("inv")) {
    SCOPED_TRACE("inverse of component " + row[0]);
    BayesianMultivariateGaussian& g = *gaussians.at(row[0]);
    const int d = g.numAnnotations;
    g.invertSigma();
    const std::vector<double> want = numbers(row, 1, d * d);
    double scale = 0;
    for (double v : want) scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < d * d; ++i) EXPECT_NEAR(g.cachedSigmaInverse.data()[i], want[i], 1e-10 * scale) << i;
  }
  for (const auto& row : oracleRows("denom")) {
    SCOPED_TRACE("denominator of component " + row[0]);
    const double want = std::stod(row[1]);
    EXPECT_NEAR(gaussians.at(row[0])->computeDenominatorLog10(), want, 1e-12 * std::max(1.0, std::fabs(want)));
  }
  for (const auto& row : oracleRows("vb")) {
    SCOPED_TRACE("variational denominator of component " + row[0]);
    BayesianMultivariateGaussian& g = *gaussians.at(row[0]);
    g.hpA = std::stod(row[1]);
    g.hpB = std::stod(row[2]);
    g.hpLambda = std::stod(row[3]);
    g.precomputeDenominatorForVariationalBayes(std::stod(row[4]));
    const double want = std::stod(row[5]);
    EXPECT_NEAR(g.cachedDenomLog10, want, 1e-12 * std::max(1.0, std::fabs(want)));
  }
  for (const auto& row : oracleRows("det")) {
    SCOPED_TRACE("printed determinant of component " + row[0]);
    const double want = std::stod(row[1]);
    // print writes six decimals.
    EXPECT_NEAR(printedDet(*gaussians.at(row[0])), want, 5.1e-7 + 1e-12 * std::fabs(want));
  }
  for (auto& [id, g] : gaussians) g->precomputeDenominatorForEvaluation();
  for (const auto& row : oracleRows("pdf")) {
    SCOPED_TRACE("density of component " + row[0] + " at " + row[1]);
    const BayesianMultivariateGaussian& g = *gaussians.at(row[0]);
    const int d = g.numAnnotations;
    Datum datum;
    datum.annotations = numbers(row, 1, d);
    const double want = std::stod(row[1 + d]);
    EXPECT_NEAR(g.evaluateDatumLog10(datum), want, 1e-9 * std::max(1.0, std::fabs(want)));
  }
}

TEST(BayesianMultivariateGaussianTest, EnsurePositiveDefiniteRepairsTheDiagonal) {
  // A zero covariance (a component that got no data in the final estimate)
  // becomes 1e-4 I: after the first failed attempt when d is 1, at the
  // second attempt otherwise.
  for (int d : {1, 2, 5}) {
    SCOPED_TRACE(d);
    BayesianMultivariateGaussian g(d);
    EXPECT_EQ(g.ensurePositiveDefinite(1e-4), d > 1);
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) EXPECT_EQ(g.sigma(i, j), i == j ? 1e-4 : 0.0);
    EXPECT_NEAR(g.cachedSigmaInverse(0, 0), 1e4, 1e-6);
  }
  // Already positive definite: untouched.
  BayesianMultivariateGaussian g(2);
  g.sigma(0, 0) = 2;
  g.sigma(1, 1) = 3;
  g.sigma(0, 1) = g.sigma(1, 0) = 1;
  EXPECT_TRUE(g.ensurePositiveDefinite(1e-4));
  EXPECT_EQ(g.sigma(0, 0), 2);
  // Beyond repair within d attempts: the inversion fails.
  BayesianMultivariateGaussian far(2);
  far.sigma(0, 0) = far.sigma(1, 1) = -1;
  EXPECT_THROW(far.ensurePositiveDefinite(1e-4), std::runtime_error);
}

TEST(BayesianMultivariateGaussianTest, NonFiniteOrIndefiniteCovarianceIsASingularMatrix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double s00, s01, s11;
  };
  const Case cases[] = {
      {"NaN on the diagonal", nan, 0, 1},
      {"NaN off the diagonal", 1, nan, 1},
      {"infinite covariance", 1, inf, 1},
      {"indefinite", 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BayesianMultivariateGaussian g(2);
    g.sigma(0, 0) = c.s00;
    g.sigma(0, 1) = g.sigma(1, 0) = c.s01;
    g.sigma(1, 1) = c.s11;
    try {
      g.invertSigma();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Singular matrix");
    }
  }
}

TEST(BayesianMultivariateGaussianTest, RandomStartDrawsInItsOrder) {
  // Means: one nextDouble per coordinate; sigma: per entry of L's lower
  // triangle, column by column, one nextDouble then one nextBoolean.
  JavaUtil::Random r(99), mirror(99);
  BayesianMultivariateGaussian g(2);
  g.initRandomMu(r);
  g.initRandomSigma(r);
  const double mu0 = mirror.nextDouble() * 8 - 4, mu1 = mirror.nextDouble() * 8 - 4;
  EXPECT_EQ(g.mu, (std::vector<double>{mu0, mu1}));
  double l[3];
  for (double& v : l) {
    const double u = mirror.nextDouble();
    v = mirror.nextBoolean() ? -(0.55 + 1.25 * u) : 0.55 + 1.25 * u;
  }
  // L = [[l0, 0], [l1, l2]] in the order L(0,0), L(1,0), L(1,1).
  EXPECT_EQ(g.sigma(0, 0), l[0] * l[0]);
  EXPECT_EQ(g.sigma(1, 0), l[1] * l[0]);
  EXPECT_EQ(g.sigma(0, 1), l[0] * l[1]);
  EXPECT_EQ(g.sigma(1, 1), l[1] * l[1] + l[2] * l[2]);
  EXPECT_EQ(r.state(), mirror.state());
}

TEST(BayesianMultivariateGaussianTest, PrintLayout) {
  BayesianMultivariateGaussian g(2);
  g.mu = {1.5, -2};
  g.sigma(0, 0) = 2;
  g.sigma(0, 1) = g.sigma(1, 0) = 0.5;
  g.sigma(1, 1) = 1;
  g.hpA = 20;
  std::ostringstream out;
  g.print(out, "    ");
  EXPECT_EQ(out.str(),
            "    hp_a = 20.000000, hp_b = 0.000000, hp_lambda = 0.000000, probSum = 0.000000, "
            "cachedDenomLog10 = 0.000000, det = 1.750000\n"
            "    mu = [ 1.500000\t-2.000000 ]\n"
            "    sigma = 2.000000\t0.500000\n"
            "            0.500000\t1.000000\n");

  // Hundreds of annotations make lines far longer than any fixed buffer.
  const int d = 400;
  BayesianMultivariateGaussian wide(d);
  for (int i = 0; i < d; ++i) {
    wide.mu[i] = -1000.25;
    wide.sigma(i, i) = 1;
  }
  std::ostringstream wideOut;
  wide.print(wideOut, "");
  std::istringstream lines(wideOut.str());
  std::string line;
  std::getline(lines, line);
  EXPECT_NE(line.find("det = 1.000000"), std::string::npos);
  std::getline(lines, line);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), d - 1);
  EXPECT_EQ(line.substr(line.size() - 14), "-1000.250000 ]");
  std::getline(lines, line);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), d - 1);
}

TEST(BayesianMultivariateGaussianTest, ComponentWithoutDataFallsBackOnThePrior) {
  // Two data, all of their weight on component 0: component 1 keeps
  // N = 1e-10, so the variational step leaves it at the prior and the final
  // estimate at mean 0 and covariance 0.
  varcal_test::Data data;
  data.add({1, 2});
  data.add({3, 6});
  BayesianMultivariateGaussian a(2), b(2);
  const std::vector<BayesianMultivariateGaussian*> components{&a, &b};
  const std::vector<std::vector<double>> resp{{1, 1}, {0, 0}};
  const std::vector<double> m0{0.5, -0.5};
  const Matrix sigma0 = Matrix::identity(2, 200);
  for (int partSize : {1, 2, 100}) {
    SCOPED_TRACE(partSize);
    varcal::maximizeGaussians(data.list, resp, components, m0, sigma0, nullptr, 1.0, 0.001, 20.0, partSize, false);
    EXPECT_NEAR(b.probSum, 1e-10, 1e-25);
    EXPECT_NEAR(b.mu[0], 0.5, 1e-9);
    EXPECT_NEAR(b.mu[1], -0.5, 1e-9);
    EXPECT_NEAR(b.sigma(0, 0), 200, 1e-8);
    EXPECT_NEAR(b.sigma(0, 1), 0, 1e-8);
    EXPECT_NEAR(b.hpA, 20, 1e-9);
    EXPECT_NEAR(b.hpB, 1, 1e-9);
    EXPECT_NEAR(b.hpLambda, 0.001, 1e-9);
    // Component 0: N = 2 (plus 1e-10), mean (2, 4) shrunk towards m0 by 1/3.
    EXPECT_NEAR(a.probSum, 2, 1e-9);
    EXPECT_NEAR(a.mu[0], 2.0 * 2 / 3 + 0.5 / 3, 1e-9);
    // Scatter (2, 4; 4, 8) + 200 I + (2/3)(1.5, 4.5)(1.5, 4.5)^T.
    EXPECT_NEAR(a.sigma(0, 1), 4 + 2.0 / 3 * 1.5 * 4.5, 1e-9);
    EXPECT_NEAR(a.sigma(1, 1), 8 + 200 + 2.0 / 3 * 4.5 * 4.5, 1e-9);

    varcal::maximizeGaussians(data.list, resp, components, {0, 0}, Matrix(2, 2), nullptr, 0, 0, 0, partSize, true);
    EXPECT_EQ(b.probSum, 1e-10);
    EXPECT_EQ(b.mu, (std::vector<double>{0, 0}));
    EXPECT_EQ(b.sigma(0, 0), 0);
    EXPECT_EQ(a.mu, (std::vector<double>{2, 4}));
    EXPECT_EQ(a.sigma(1, 1), 4);  // the maximum-likelihood variance
    EXPECT_NEAR(b.hpA, 20, 1e-9);  // the final estimate keeps the hyper-parameters
  }
}
