// BayesianMultivariateGaussian.h: one component of the recalibration's
// variational-Bayes Gaussian mixture (a normal density with its Normal-Wishart
// and Dirichlet posterior), and the M-step that re-estimates all components.
#pragma once
#include "algo/varcal/Matrix.h"

#include <iosfwd>
#include <string>
#include <vector>

class thread_coop;

namespace JavaUtil {
class Random;
}

namespace varcal {

struct Datum;

// A multivariate normal density over d annotations.
class MultivariateGaussian {
 public:
  explicit MultivariateGaussian(int d);
  virtual ~MultivariateGaussian();

  int numAnnotations;
  std::vector<double> mu;  // the mean
  // After a variational M-step the Wishart scale (its inverse times hpA is the
  // expected precision); after the final estimate the covariance.
  Matrix sigma;
  Matrix cachedSigmaInverse;  // set by invertSigma
  // Rows of cachedSigmaInverse, set by the two denominator operations: a
  // density reads the inverse only through them.
  std::vector<const double*> cachedSigmaInverseRows;
};

// Any thread may call the const operations at once (the parallel E-step and
// scoring do); everything else belongs to the thread that drives the model.
class BayesianMultivariateGaussian : public MultivariateGaussian {
 public:
  explicit BayesianMultivariateGaussian(int d);
  ~BayesianMultivariateGaussian() override;

  // Every mean coordinate uniform in [-4, 4), in coordinate order.
  void initRandomMu(JavaUtil::Random& rand);
  // sigma = L L^T for a random lower-triangular L whose entries have absolute
  // values in [0.55, 1.8), drawn column by column.
  void initRandomSigma(JavaUtil::Random& rand);
  double squaredDistanceToMean(const std::vector<double>& x) const;
  double squaredDistanceToMean(const double* x) const;

  // Throws std::runtime_error "Singular matrix" when sigma is not positive
  // definite and "Failed matricx inverse" when the inversion fails.
  void invertSigma();
  // Adds epsilon to the diagonal after each failed factorisation, at most d
  // times, then inverts; true when a factorisation succeeded.
  bool ensurePositiveDefinite(double epsilon);
  // log10 of the normalising constant of N(mu, sigma).
  double computeDenominatorLog10() const;
  // After this, evaluateDatumLog10 is log10 N(x; mu, sigma).
  void precomputeDenominatorForEvaluation();
  // After this, evaluateDatumLog10 is the E-step's expected log density (in
  // log10 units); `lambdaSum` is the sum of hpLambda over the components.
  // Digamma's pole and overflow errors propagate.
  void precomputeDenominatorForVariationalBayes(double lambdaSum);
  double evaluateDatumLog10(const Datum& datum) const;
  double evaluateDatumLog10(const double* x) const;

  // Zeroes the per-part slots of an M-step over `parts` parts.
  void resetPartSums(int parts);
  // Zeroes the totals the part slots are reduced into; a density must not be
  // evaluated again before finalizeSigma.
  void resetTotals(bool isFinal);
  void finalizeMu(int parts, const std::vector<double>& m0, double beta0);
  void finalizeSigma(int parts, const std::vector<double>& m0, const Matrix& sigma0, bool isFinal, double beta0,
                     double lambda0, double a0);

  // The hyper-parameters, the mean and sigma, each line after `prefix`.
  void print(std::ostream& out, const std::string& prefix) const;

  double probSum = 0;   // N_k, the summed responsibilities
  double hpA = 0;       // Wishart degrees of freedom
  double hpB = 0;       // scale of the mean's precision
  double hpLambda = 0;  // Dirichlet count
  double cachedDenomLog10 = 0;
  Matrix shrinkageScatter;  // the prior-mean term of the M-step
  Matrix scatterSum;
  double meanWeight = 0;       // N_k / (beta0 + N_k)
  double priorMeanWeight = 0;  // 1 - meanWeight
  // One slot per part of the data, each written by that part's job only.
  std::vector<double> partProbSums;
  std::vector<std::vector<double>> partMuSums;
  std::vector<Matrix> partSigmaSums;
};

// Copies the upper triangle onto the lower one.
void symmetrizeFromUpper(Matrix& m);

// The annotations of `data`, the first `d` of each datum, row after row in
// one array: the parallel steps read the rows rather than every datum's own
// vector. Copied in parts on `pool` (inline when null).
std::vector<double> packAnnotations(const std::vector<Datum*>& data, int d, thread_coop* pool, int partSize);

// The M-step's weight and mean sums over rows [from, to) of `points` (rows
// as packAnnotations lays them out), written to slot `part` of every
// component. (Its scatter sums run one job per part and component.)
void accumMu_compute(const double* points, const std::vector<std::vector<double>>& responsibilities,
                     const std::vector<BayesianMultivariateGaussian*>& components, int from, int to, int part);
// What accumMu_compute adds, row by row over [from, to) and component by
// component (k of them, `d` annotations): each responsibility to
// weights[c] and each weighted row to sums[c * d ...]. A step that sums a
// part in pieces gets the same values as one call over the part.
void addMuSums(const double* points, int d, int k, const std::vector<std::vector<double>>& responsibilities, int from,
               int to, double* weights, double* sums);
// Stores a part's weight and mean sums (as addMuSums lays them out) into slot
// `part` of every component.
void storeMuSums(const std::vector<BayesianMultivariateGaussian*>& components, int part, const double* weights,
                 const double* sums);

// Re-estimates every component from the responsibilities (one vector of
// data.size() entries per component) under the prior (m0, sigma0, beta0,
// lambda0, a0); with `isFinal` the maximum-likelihood mean and covariance
// instead. Parts run on `pool` (inline when null); sums are reduced in part
// order on the calling thread, so the result does not depend on the threads.
void maximizeGaussians(const std::vector<Datum*>& data, const std::vector<std::vector<double>>& responsibilities,
                       const std::vector<BayesianMultivariateGaussian*>& components, const std::vector<double>& m0,
                       const Matrix& sigma0, thread_coop* pool, double beta0, double lambda0, double a0, int partSize,
                       bool isFinal);
// The same over `n` packed rows.
void maximizeGaussians(const double* points, int n, const std::vector<std::vector<double>>& responsibilities,
                       const std::vector<BayesianMultivariateGaussian*>& components, const std::vector<double>& m0,
                       const Matrix& sigma0, thread_coop* pool, double beta0, double lambda0, double a0, int partSize,
                       bool isFinal);
// Its rest once every part's slots of probSum and the mean sums hold what
// accumMu_compute would have written (a pass that made the responsibilities
// may sum them on the way).
void maximizeGaussiansAfterMuSums(const double* points, int n,
                                  const std::vector<std::vector<double>>& responsibilities,
                                  const std::vector<BayesianMultivariateGaussian*>& components,
                                  const std::vector<double>& m0, const Matrix& sigma0, thread_coop* pool, double beta0,
                                  double lambda0, double a0, int partSize, bool isFinal);

}  // namespace varcal
