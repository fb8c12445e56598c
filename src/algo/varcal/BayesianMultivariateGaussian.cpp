// BayesianMultivariateGaussian.cpp: the component arithmetic (LAPACK's Cholesky
// and LU factorisations, Boost's digamma) and the parallel M-step.
#include "algo/varcal/BayesianMultivariateGaussian.h"

#include "algo/varcal/Datum.h"
#include "algo/varcal/PartJobs.h"
#include "base/libraries/LapackLibrary.h"
#include "base/math/JavaUtilRandom.h"
#include "base/text/StringFormat.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"

#include <boost/math/special_functions/digamma.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <stdexcept>

namespace varcal {

namespace {

// The value is the whole log10(2*pi); the half comes from the d / 2 it is multiplied by in
// computeDenominatorLog10.
constexpr double kHalfLog10TwoPi = 0.798179868358115;
// Half of log10(e): it turns the exponent -q/2 of a Gaussian into a base-10 logarithm.
constexpr double kHalfLog10E = 0.21714724095162588;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn10 = 2.302585092994046;

// LAPACK reads the row-major storage as column-major, so its lower triangle
// ("L") is our upper one: only that triangle of sigma is ever read.
int choleskyInPlace(Matrix& m) {
  const int n = m.rows();
  // LAPACK requires a leading dimension of at least 1, even for an empty matrix.
  const int lda = std::max(1, n);
  int info = 0;
  // info is 0 on success, positive if the matrix is not positive definite and negative for a bad
  // argument. The final 1 is the length of the string "L", which Fortran takes as a hidden
  // argument.
  lapack::dpotrf("L", &n, m.data(), &lda, &info, 1);
  return info;
}

double digamma(double x) { return boost::math::digamma(x); }

}  // namespace

// The row pointers stay null until one of the precompute methods sets them, so evaluateDatumLog10
// must not be called before that.
MultivariateGaussian::MultivariateGaussian(int d)
    : numAnnotations(d), mu(d, 0.0), sigma(d, d), cachedSigmaInverse(d, d), cachedSigmaInverseRows(d, nullptr) {}

MultivariateGaussian::~MultivariateGaussian() = default;

BayesianMultivariateGaussian::BayesianMultivariateGaussian(int d)
    : MultivariateGaussian(d), shrinkageScatter(d, d), scatterSum(d, d) {}

BayesianMultivariateGaussian::~BayesianMultivariateGaussian() = default;

// Each mean is uniform in [-4, 4): a draw of 0.25 gives -2. The draws are taken in index order, so
// a given generator state gives the same means.
void BayesianMultivariateGaussian::initRandomMu(JavaUtil::Random& rand) {
  for (int i = 0; i < numAnnotations; ++i) mu[i] = rand.nextDouble() * 8 - 4;
}

// Fills a lower triangular matrix l and sets sigma to l times its transpose. Entries on and below
// the diagonal have a magnitude from 0.55 up to 1.8 and a random sign; as no diagonal entry is
// zero, sigma comes out symmetric and positive definite.
void BayesianMultivariateGaussian::initRandomSigma(JavaUtil::Random& rand) {
  const int d = numAnnotations;
  Matrix l(d, d);
  for (int i = 0; i < d; ++i)
    for (int j = i; j < d; ++j) {
      // The draw for the size comes before the one for the sign, column by column. Another order
      // would give other matrices from the same seed.
      const double u = rand.nextDouble();
      const bool negative = rand.nextBoolean();
      l(j, i) = negative ? -(0.55 + 1.25 * u) : 0.55 + 1.25 * u;
      if (j != i) l(i, j) = 0;
    }
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) {
      double s = 0;
      for (int k = 0; k < d; ++k) s += l(i, k) * l(j, k);
      sigma(i, j) = s;
    }
}

double BayesianMultivariateGaussian::squaredDistanceToMean(const std::vector<double>& x) const {
  return squaredDistanceToMean(x.data());
}

// Plain Euclidean distance without the square root; sigma plays no part. `x` must hold
// numAnnotations values.
double BayesianMultivariateGaussian::squaredDistanceToMean(const double* x) const {
  double s = 0;
  for (int i = 0; i < numAnnotations; ++i) {
    const double diff = mu[i] - x[i];
    s += diff * diff;
  }
  return s;
}

// Inverts a copy through its Cholesky factor and leaves sigma as it is. Throws if sigma is not
// positive definite.
void BayesianMultivariateGaussian::invertSigma() {
  Matrix inv = sigma;
  if (choleskyInPlace(inv) != 0) throw std::runtime_error("Singular matrix");
  const int n = inv.rows();
  const int lda = std::max(1, n);
  int info = 0;
  lapack::dpotri("L", &n, inv.data(), &lda, &info, 1);
  if (info != 0) throw std::runtime_error("Failed matricx inverse");
  // dpotri fills only the triangle it was given, so the other half is mirrored before whole rows
  // are read.
  symmetrizeFromUpper(inv);
  // This can replace the storage that cachedSigmaInverseRows points into, so the precompute
  // methods set those pointers again after each inversion.
  cachedSigmaInverse = std::move(inv);
}

// Adds epsilon to the diagonal after each failed factorisation, for at most numAnnotations tries.
// With 3 annotations and an epsilon of 0.01, the diagonal is tested as given, at +0.01 and at
// +0.02; at +0.03 only invertSigma still tries it, and throws if that fails. True means a test in
// the loop succeeded.
bool BayesianMultivariateGaussian::ensurePositiveDefinite(double epsilon) {
  for (int attempt = 0; attempt < numAnnotations; ++attempt) {
    Matrix factor = sigma;
    const int info = choleskyInPlace(factor);
    if (info == 0) {
      invertSigma();
      return true;
    }
    if (info < 0) {
      invertSigma();
      return false;
    }
    for (int i = 0; i < numAnnotations; ++i) sigma(i, i) += epsilon;
  }
  invertSigma();
  return false;
}

// Base-10 logarithm of the Gaussian's normalising factor. The logarithms of the Cholesky diagonal
// add up to half that of the determinant, so no further halving is needed. For two annotations and
// an identity sigma the result is -0.798, which is log10(1 / (2*pi)).
double BayesianMultivariateGaussian::computeDenominatorLog10() const {
  Matrix factor = sigma;
  choleskyInPlace(factor);
  double logDet = 0;
  for (int i = 0; i < numAnnotations; ++i) logDet += std::log10(factor(i, i));
  return -(numAnnotations / 2.0) * kHalfLog10TwoPi - logDet;
}

void BayesianMultivariateGaussian::precomputeDenominatorForEvaluation() {
  // Inverting first also guards the determinant: invertSigma throws on a matrix that cannot be
  // factorised, while computeDenominatorLog10 does not look at the factorisation's status.
  invertSigma();
  for (int i = 0; i < numAnnotations; ++i) cachedSigmaInverseRows[i] = cachedSigmaInverse.row(i);
  cachedDenomLog10 = computeDenominatorLog10();
}

// Prepares evaluateDatumLog10 to return the expected log weight of variational Bayes instead of a
// plain density. It reads hpA, hpB and hpLambda, which finalizeSigma sets on a non-final step;
// `lambdaSum` is the total that hpLambda is weighed against.
void BayesianMultivariateGaussian::precomputeDenominatorForVariationalBayes(double lambdaSum) {
  const int d = numAnnotations;
  invertSigma();
  // Scaling the inverse by hpA here lets the evaluation use the same quadratic form in both modes.
  cachedSigmaInverse *= hpA;
  for (int i = 0; i < d; ++i) cachedSigmaInverseRows[i] = cachedSigmaInverse.row(i);

  double digammaSum = 0;
  // The arguments stay positive only while hpA is greater than d - 1.
  for (int i = 0; i < d; ++i) digammaSum += digamma((hpA - i) * 0.5);
  Matrix factor = sigma;
  choleskyInPlace(factor);
  double lnDet = 0;
  for (int i = 0; i < d; ++i) lnDet += std::log(factor(i, i));
  // The determinant is the square of the product of the factor's diagonal, hence the doubling.
  lnDet *= 2;
  const double expectedLogDet = (digammaSum - lnDet + d * kLn2) * 0.5;
  // The terms are natural logarithms up to here; dividing by ln(10) brings them to the base that
  // evaluateDatumLog10 returns.
  cachedDenomLog10 = (-d / (hpB * 2) + (expectedLogDet + (digamma(hpLambda) - digamma(lambdaSum)))) / kLn10;
}

double BayesianMultivariateGaussian::evaluateDatumLog10(const Datum& datum) const {
  return evaluateDatumLog10(datum.annotations.data());
}

// Computes q, the distance from mu weighted by the cached inverse, and adds the cached constant to
// -q/2 in base 10. With one annotation, an inverse of 1 and x two away from mu, q is 4 and the
// first term is -0.869. The cached values must belong to the current sigma, so a precompute call
// has to follow each change to it.
double BayesianMultivariateGaussian::evaluateDatumLog10(const double* x) const {
  const int d = numAnnotations;
  // d is a handful of annotations; a fixed buffer keeps the hot path free of
  // allocation, with the heap only for unusually wide data.
  double small[32];
  std::vector<double> large;
  double* delta = small;
  if (d > 32) {
    large.resize(d);
    delta = large.data();
  }
  for (int i = 0; i < d; ++i) delta[i] = x[i] - mu[i];
  double q = 0;
  for (int i = 0; i < d; ++i) {
    const double* row = cachedSigmaInverseRows[i];
    double y = 0;
    for (int j = 0; j < d; ++j) y += row[j] * delta[j];
    q += y * delta[i];
  }
  return -kHalfLog10E * q + cachedDenomLog10;
}

// Gives each part a zeroed slot for its weight, mean sums and scatter sums. This must come before
// the parallel jobs, which index the slots without resizing them.
void BayesianMultivariateGaussian::resetPartSums(int parts) {
  const int d = numAnnotations;
  partProbSums.assign(parts, 0.0);
  partMuSums.resize(parts);
  partSigmaSums.resize(parts);
  for (int p = 0; p < parts; ++p) {
    partMuSums[p].assign(d, 0.0);
    // Matrices that already have the right shape are cleared in place, which saves an allocation
    // on each iteration.
    if (partSigmaSums[p].rows() != d || partSigmaSums[p].cols() != d)
      partSigmaSums[p] = Matrix(d, d);
    else
      partSigmaSums[p].fill(0);
  }
}

// Clears what the finalize methods add into. The old mean and sigma are lost here, so the
// responsibilities must have been computed before.
void BayesianMultivariateGaussian::resetTotals(bool isFinal) {
  probSum = isFinal ? 0 : 1e-10;
  std::fill(mu.begin(), mu.end(), 0.0);
  sigma.fill(0);
  shrinkageScatter.fill(0);
  scatterSum.fill(0);
}

// Joins the parts' sums and leaves the plain weighted data mean in mu. The scatter jobs need that
// mean, so the prior is not mixed in until finalizeSigma.
void BayesianMultivariateGaussian::finalizeMu(int parts, const std::vector<double>& m0, double beta0) {
  const int d = numAnnotations;
  // Slots are added in part order, whichever thread filled them, so rounding does not depend on
  // scheduling.
  for (int p = 0; p < parts; ++p) {
    probSum += partProbSums[p];
    for (int i = 0; i < d; ++i) mu[i] += partMuSums[p][i];
  }
  // A component that no datum supports would otherwise divide by zero on the final step, where
  // probSum starts at 0.
  if (probSum < 1e-10) probSum = 1e-10;
  for (int i = 0; i < d; ++i) mu[i] /= probSum;
  // The share of the data in the blended mean: a probSum of 30 and a beta0 of 10 give 0.75 for the
  // data and 0.25 for the prior. The factor on the shrinkage scatter is then 7.5.
  meanWeight = probSum / (beta0 + probSum);
  priorMeanWeight = 1 - meanWeight;
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) shrinkageScatter(i, j) = (meanWeight * beta0) * (mu[i] - m0[i]) * (mu[j] - m0[j]);
}

// Adds the data scatter, the prior matrix and the shrinkage term into sigma, which resetTotals
// cleared. It must run after every scatter job is done, because it also moves mu.
void BayesianMultivariateGaussian::finalizeSigma(int parts, const std::vector<double>& m0, const Matrix& sigma0,
                                                 bool isFinal, double beta0, double lambda0, double a0) {
  const int d = numAnnotations;
  for (int p = 0; p < parts; ++p) scatterSum += partSigmaSums[p];
  // The parts hold only the upper triangle, so the lower one is mirrored from it before the sum
  // goes into sigma.
  symmetrizeFromUpper(scatterSum);
  sigma += scatterSum;
  sigma += sigma0;
  sigma += shrinkageScatter;
  // mu is still the data mean up to this line; from here on it is the mean blended with the prior
  // m0.
  for (int i = 0; i < d; ++i) mu[i] = priorMeanWeight * m0[i] + meanWeight * mu[i];
  // A non-final step keeps sigma as an unnormalised scatter and updates the hyperparameters that
  // the variational precompute reads. The final step divides by the weight instead, which makes
  // sigma a covariance, and leaves the hyperparameters alone.
  if (!isFinal) {
    hpA = a0 + probSum;
    hpB = beta0 + probSum;
    hpLambda = probSum + lambda0;
  } else {
    sigma /= probSum;
  }
}

void BayesianMultivariateGaussian::print(std::ostream& out, const std::string& prefix) const {
  const int d = numAnnotations;
  double det = 1;
  if (d >= 1) {
    Matrix lu = sigma;
    std::vector<int> pivots(d);
    int info = 0;
    // The determinant is the product of the LU diagonal, with its sign flipped for each row swap.
    // Pivots count from 1, so row i was swapped if its pivot is not i + 1. Reading the matrix
    // transposed does not change the determinant.
    lapack::dgetrf(&d, &d, lu.data(), &d, pivots.data(), &info);
    for (int i = 0; i < d; ++i) {
      det *= lu(i, i);
      if (pivots[i] != i + 1) det = -det;
    }
  }
  out << formatText("%shp_a = %f, hp_b = %f, hp_lambda = %f, probSum = %f, cachedDenomLog10 = %f, det = %f\n",
                    prefix.c_str(), hpA, hpB, hpLambda, probSum, cachedDenomLog10, det);
  // Lines are built as strings: a few hundred annotations outgrow any fixed
  // buffer.
  std::string line = prefix + "mu = [ ";
  for (int i = 0; i < d; ++i) line += formatText("%5.6f", mu[i]) + "\t";
  if (!line.empty() && line.back() == '\t') line.pop_back();
  line += " ]";
  out << line << "\n";
  for (int i = 0; i < d; ++i) {
    // The first row has the prefix before its label, while later rows have eight spaces, the width
    // of "sigma = ", and then the prefix.
    line = i == 0 ? prefix + "sigma = " : "        " + prefix;
    for (int j = 0; j < d; ++j) line += formatText("%5.6f", sigma(i, j)) + "\t";
    if (d > 0) line.pop_back();
    out << line << "\n";
  }
}

// Overwrites the part below the diagonal with its mirror image; the diagonal and the upper
// triangle stay as they are.
void symmetrizeFromUpper(Matrix& m) {
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < i; ++j) m(i, j) = m(j, i);
}

// Copies the annotations into one flat array, row by row: with d = 8, datum 3 starts at index 24.
// The array gets its full size before the jobs start, and each job writes only its own rows. Each
// datum needs at least d annotations.
std::vector<double> packAnnotations(const std::vector<Datum*>& data, int d, thread_coop* pool, int partSize) {
  const int n = static_cast<int>(data.size());
  std::vector<double> points;
  resizeLargeBuffers({&points}, static_cast<std::size_t>(n) * d, pool);
  runParts(pool, n, partSize, [&](int from, int to, int) {
    for (int j = from; j < to; ++j)
      std::copy_n(data[j]->annotations.begin(), d, points.begin() + static_cast<std::ptrdiff_t>(j) * d);
  });
  return points;
}

// Handles rows [from, to) for all components and stores the result in slot `part`, which
// resetPartSums must have created.
void accumMu_compute(const double* points, const std::vector<std::vector<double>>& responsibilities,
                     const std::vector<BayesianMultivariateGaussian*>& components, int from, int to, int part) {
  static ProfileTimer* const timer = ProfileTimer::get("accumMu_compute");
  TimerScope scope(timer);
  const int k = static_cast<int>(components.size());
  if (k == 0) return;
  const int d = components[0]->numAnnotations;
  // Sums in the worker's own memory, stored once: the parts' slots of one
  // component lie side by side, and adding into them per datum would make
  // the threads fight over shared cache lines.
  std::vector<double> weights(k, 0.0);
  std::vector<double> sums(static_cast<std::size_t>(k) * d, 0.0);
  addMuSums(points, d, k, responsibilities, from, to, weights.data(), sums.data());
  storeMuSums(components, part, weights.data(), sums.data());
}

// Adds to `weights` and `sums` without clearing them, so the caller passes zeroed arrays.
// Component c owns the d sums starting at c * d, and responsibilities are indexed by component
// first, then by datum.
void addMuSums(const double* points, int d, int k, const std::vector<std::vector<double>>& responsibilities, int from,
               int to, double* weights, double* sums) {
  for (int j = from; j < to; ++j) {
    const double* x = points + static_cast<std::ptrdiff_t>(j) * d;
    for (int c = 0; c < k; ++c) {
      const double r = responsibilities[c][j];
      weights[c] += r;
      double* sum = &sums[static_cast<std::size_t>(c) * d];
      for (int i = 0; i < d; ++i) sum[i] += r * x[i];
    }
  }
}

// The weight is added to its slot while the mean sums overwrite theirs, so a part is stored once
// after each resetPartSums.
void storeMuSums(const std::vector<BayesianMultivariateGaussian*>& components, int part, const double* weights,
                 const double* sums) {
  for (std::size_t c = 0; c < components.size(); ++c) {
    BayesianMultivariateGaussian& g = *components[c];
    g.partProbSums[part] += weights[c];
    std::copy_n(&sums[c * static_cast<std::size_t>(g.numAnnotations)], g.numAnnotations, g.partMuSums[part].begin());
  }
}

namespace {

// One component's scatter sums over rows [from, to), each entry added in
// row order, stored once into slot `part`.
void accumSigmaOfComponent(const double* points, const std::vector<double>& responsibilities,
                           BayesianMultivariateGaussian& g, int from, int to, int part) {
  // Deviations are taken from g.mu, so this must run between finalizeMu, which puts the data mean
  // there, and finalizeSigma, which blends in the prior.
  const int d = g.numAnnotations;
  Matrix m(d, d);
  std::vector<double> delta(d);
  for (int j = from; j < to; ++j) {
    const double* x = points + static_cast<std::ptrdiff_t>(j) * d;
    const double r = responsibilities[j];
    for (int i = 0; i < d; ++i) delta[i] = x[i] - g.mu[i];
    for (int a = 0; a < d; ++a) {
      const double rd = r * delta[a];
      double* row = m.row(a);
      // Only entries on or above the diagonal are summed, as the scatter is symmetric;
      // finalizeSigma fills in the rest.
      for (int b = a; b < d; ++b) row[b] += delta[b] * rd;
    }
  }
  g.partSigmaSums[part] = std::move(m);
}

}  // namespace

void maximizeGaussians(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& responsibilities,
                       const std::vector<BayesianMultivariateGaussian*>& components, const std::vector<double>& m0,
                       const Matrix& sigma0, thread_coop* pool, double beta0, double lambda0, double a0, int partSize,
                       bool isFinal) {
  // All components are expected to share the first one's dimension; without components the packed
  // rows are empty.
  const int d = components.empty() ? 0 : components[0]->numAnnotations;
  const std::vector<double> points = packAnnotations(data, d, pool, partSize);
  maximizeGaussians(points.data(), static_cast<int>(data.size()), responsibilities, components, m0, sigma0, pool, beta0,
                    lambda0, a0, partSize, isFinal);
}

void maximizeGaussians(const double* points, int n, const std::vector<std::vector<double>>& responsibilities,
                       const std::vector<BayesianMultivariateGaussian*>& components, const std::vector<double>& m0,
                       const Matrix& sigma0, thread_coop* pool, double beta0, double lambda0, double a0, int partSize,
                       bool isFinal) {
  // The M-step runs in a fixed order: reset the slots, sum the means in parallel, finalize the
  // means, sum the scatter in parallel, finalize sigma. The last three belong to
  // maximizeGaussiansAfterMuSums.
  const int parts = partCount(n, partSize);
  for (BayesianMultivariateGaussian* g : components) g->resetPartSums(parts);
  runParts(pool, n, partSize, [&](int from, int to, int p) {
    accumMu_compute(points, responsibilities, components, from, to, p);
  });
  maximizeGaussiansAfterMuSums(points, n, responsibilities, components, m0, sigma0, pool, beta0, lambda0, a0, partSize,
                               isFinal);
}

// Entry point for callers whose part slots already hold the mean sums. `n` and `partSize` must be
// the ones those sums were made with, because the number of slots is worked out from them again.
void maximizeGaussiansAfterMuSums(const double* points, int n,
                                  const std::vector<std::vector<double>>& responsibilities,
                                  const std::vector<BayesianMultivariateGaussian*>& components,
                                  const std::vector<double>& m0, const Matrix& sigma0, thread_coop* pool, double beta0,
                                  double lambda0, double a0, int partSize, bool isFinal) {
  const int parts = partCount(n, partSize);
  for (BayesianMultivariateGaussian* g : components) {
    g->resetTotals(isFinal);
    g->finalizeMu(parts, m0, beta0);
  }
  // One job per part and component: each component's sums are separate, so
  // the threads share eight times as many jobs as parts and even out, while
  // the jobs of one part, handed out together, read its rows at about the
  // same time.
  static ProfileTimer* const timer = ProfileTimer::get("accumSigma_compute");
  const std::size_t k = components.size();
  runTasks(pool, static_cast<std::size_t>(parts) * k, [&](std::size_t t) {
    TimerScope scope(timer);
    // Tasks are numbered part by part: with 8 components, task 19 is component 3 of part 2.
    const int p = static_cast<int>(t / k);
    const std::size_t c = t % k;
    accumSigmaOfComponent(points, responsibilities[c], *components[c], partBegin(partSize, p),
                          partEnd(n, partSize, p), p);
  });
  for (BayesianMultivariateGaussian* g : components) g->finalizeSigma(parts, m0, sigma0, isFinal, beta0, lambda0, a0);
}

}  // namespace varcal
