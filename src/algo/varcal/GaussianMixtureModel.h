// GaussianMixtureModel.h: the recalibration's variational-Bayes Gaussian
// mixture over the annotations of its calls: training (k-means start, E/M
// loop, final maximum-likelihood estimate), scoring with missing values, and
// the culprit search.
#pragma once
#include "algo/varcal/BayesianMultivariateGaussian.h"
#include "algo/varcal/Matrix.h"

#include <atomic>
#include <iosfwd>
#include <memory>
#include <vector>

class thread_coop;

namespace JavaUtil {
class Random;
}

namespace varcal {

struct Datum;

// The recalibration's parameter record, which every model copies whole; the
// fields the model does not read belong to the recalibration's own steps.
struct GaussianMixtureParams {
  double shrinkage = 1.0;      // prior mean-precision scale (beta0)
  double dirichlet = 0.001;    // prior Dirichlet count (lambda0)
  double prior_counts = 20.0;  // prior Wishart degrees of freedom (a0)
  double max_mq = 0.0;
  int max_gaussians = -1;
  int max_neg_gaussians = 2;
  int kmeans_iter = 100;  // k-means passes of the start
  int max_iter = 150;     // most E/M iterations; at least 1
  int min_iter = 2;       // fewest E/M iterations before the weights may stop the loop
  int min_training_variants = 1000;
  int iter_for_marginal = 20;      // draws per missing annotation in scoring; at least 1
  int iter_for_marginal_mode = 0;  // 0: one annotation at a time; else all at once
  double std_thresh = 10.0;
  double prob_tol = 0.002;  // the loop stops when the weights move less than this
  double min_accept_lod = -2000.0;  // scale of the random lod of infinitely good calls
  double bad_lod_thresh = -5.0;
  int consistent = 0;     // non-zero: score inline on the model's own generator
  int partsize = 131072;  // data per parallel part; at least 1
  int debug = 0;          // non-zero: progress lines and model dumps on stderr
};

// Driven by one thread: construct, setPool, train, evaluateData (good model,
// then bad), findCulprit. The parallel parts run on the pool; every reduction
// and every draw from the run generator happen on the calling thread in part
// order, so the model and the scores do not depend on the number of threads.
class GaussianMixtureModel {
 public:
  // `rand` is the run's generator, shared and not owned; it must outlive the
  // model. Throws std::invalid_argument when max_iter, iter_for_marginal or
  // partsize is below 1. numGaussians and numAnnotations must be at least 1.
  GaussianMixtureModel(int numGaussians, int numAnnotations, const GaussianMixtureParams& params,
                       JavaUtil::Random* rand);
  ~GaussianMixtureModel();
  GaussianMixtureModel(const GaussianMixtureModel&) = delete;
  GaussianMixtureModel& operator=(const GaussianMixtureModel&) = delete;

  // Null (the default) runs every parallel step inline.
  void setPool(thread_coop* pool) { pool_ = pool; }
  thread_coop* pool() const { return pool_; }
  // False once scoring met a NaN likelihood; the scores are then unusable.
  bool isValid() const { return isValid_.load(std::memory_order_relaxed); }

  // Writes each datum's assignedGaussian; keeps no reference to `data`.
  // Component errors ("Singular matrix", digamma's) propagate.
  void train(const std::vector<Datum*>& data);
  // Good model: lod = log10 mixture density. Bad model (after the good one):
  // lod = prior - bad density + good lod. Without `consistent` draws exactly
  // one nextLong from the run generator. Missing annotations are integrated
  // out by sampling and keep their last draw.
  void evaluateData(const std::vector<Datum*>& data, bool isBadModel);
  // The model dump: components by descending weight.
  void print(std::ostream& out) const;

  // The steps, open to tests.
  void initRandomModel(const std::vector<Datum*>& data, int passes);
  void kmeansAssign(const std::vector<Datum*>& data);
  void kmeansUpdateMeans(const std::vector<Datum*>& data);
  void EStep(const std::vector<Datum*>& data);
  void MStep(const std::vector<Datum*>& data);
  double updateMixtureWeights();
  void evaluateModelParam(const std::vector<Datum*>& data);
  double evaluateDatum(Datum& datum, JavaUtil::Random& rand) const;
  double evaluateDatumMarginal(Datum& datum, JavaUtil::Random& rand) const;
  // NaN when annotation `a` is missing. The variance itself is the scale.
  double evaluateDatumInOneDimension(const Datum& datum, int a) const;

  int numGaussians() const { return numGaussians_; }
  const GaussianMixtureParams& params() const { return params_; }
  const std::vector<BayesianMultivariateGaussian*>& gaussians() const { return gaussianPtrs_; }
  const std::vector<double>& mixtureWeightLog10() const { return mixtureWeightLog10_; }
  const std::vector<std::vector<double>>& responsibilities() const { return responsibilities_; }
  // EStep's iterations in the last train().
  int iterations() const { return iterations_; }

 private:
  // The training steps over `n` rows packed by packAnnotations: training
  // reads the rows many times, the data's own vectors once.
  struct KmeansSums;
  void kmeansStart(const double* points, int n, const std::vector<Datum*>& data, int passes);
  // Assigns and sums in one pass, with `choices` (n entries) as scratch;
  // writes assignedGaussian only to `assignTo`. False when no mean moved and
  // none was drawn again.
  bool kmeansPass(const double* points, int n, const std::vector<Datum*>* assignTo, int* choices);
  bool applyKmeansSums(const std::vector<KmeansSums>& parts);
  // The E-step, which sums the M-step's first part slots on the way.
  void expectation(const double* points, int n);
  void finalEstimate(const double* points, int n);
  void evaluateDataJob(const std::vector<Datum*>& data, int from, int to, bool isBadModel, JavaUtil::Random& rand);
  double mixtureLog10(const double* x) const;

  int numGaussians_;
  GaussianMixtureParams params_;
  std::vector<double> empiricalMu_;  // the prior mean
  Matrix empiricalSigma_;            // the prior scatter
  std::vector<std::unique_ptr<BayesianMultivariateGaussian>> gaussians_;
  std::vector<BayesianMultivariateGaussian*> gaussianPtrs_;  // the same, as the M-step takes them
  std::vector<double> mixtureWeightLog10_;
  std::vector<std::vector<double>> responsibilities_;  // [component][datum], linear
  bool readyForEvaluation_ = false;
  std::atomic<bool> isValid_{true};  // only ever cleared by the scoring jobs
  JavaUtil::Random* rand_;
  thread_coop* pool_ = nullptr;
  int iterations_ = 0;

  friend void findCulprit(const std::vector<Datum*>& data, const GaussianMixtureModel& good,
                          const GaussianMixtureModel& bad);
};

// Writes each datum's culprit: the annotation whose one-dimensional good
// density falls furthest below the bad one (lowest index on ties; -1 when no
// annotation can be scored). Runs in the good model's parts on its pool.
void findCulprit(const std::vector<Datum*>& data, const GaussianMixtureModel& good, const GaussianMixtureModel& bad);

}  // namespace varcal
