// GaussianMixtureModel.cpp: the model's construction, training (k-means start,
// variational E/M loop, final estimate) and dump.
#include "algo/varcal/GaussianMixtureModel.h"

#include "algo/varcal/Datum.h"
#include "algo/varcal/PartJobs.h"
#include "base/math/JavaUtilRandom.h"
#include "base/text/StringFormat.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace varcal {

namespace {

// The natural logarithm of ten, by which expectation turns a log10 difference d into 10^d as exp(d
// * kLn10); a difference of -2 gives 0.01.
constexpr double kLn10 = 2.302585092994046;

// The message carries the option's name and the refused value. The constructor calls this before
// it builds a component, so a refused parameter leaves no half-made model.
void requireAtLeastOne(const char* option, int value) {
  if (value < 1)
    throw std::invalid_argument(std::string("Gaussian mixture model: ") + option + " must be at least 1, not " +
                                std::to_string(value));
}

}  // namespace

GaussianMixtureModel::GaussianMixtureModel(int numGaussians, int numAnnotations, const GaussianMixtureParams& params,
                                           JavaUtil::Random* rand)
    : numGaussians_(numGaussians),
      params_(params),
      empiricalMu_(numAnnotations, 0.0),
      empiricalSigma_(Matrix::identity(numAnnotations, 200)),
      rand_(rand) {
  // Without an E-step the final estimate would read responsibilities that
  // were never made; without draws a missing value would score 0/0.
  requireAtLeastOne("max_iter", params.max_iter);
  requireAtLeastOne("iter_for_marginal", params.iter_for_marginal);
  requireAtLeastOne("partsize", params.partsize);
  for (int k = 0; k < numGaussians; ++k) {
    auto g = std::make_unique<BayesianMultivariateGaussian>(numAnnotations);
    // The first E-step runs before any M-step, so the components start from the prior's own
    // values; expectation already sums hpLambda then.
    g->hpA = params.prior_counts;
    g->hpB = params.shrinkage;
    g->hpLambda = params.dirichlet;
    g->cachedDenomLog10 = 0;
    // The raw pointer is taken before the move. Moving the unique_ptr, or a later growth of
    // gaussians_, leaves the component itself in place, so gaussianPtrs_ stays valid, and index k
    // means the same component in both vectors.
    gaussianPtrs_.push_back(g.get());
    gaussians_.push_back(std::move(g));
  }
  // Equal weights: four components give log10(0.25), about -0.602, each. The first
  // updateMixtureWeights measures its change against these.
  mixtureWeightLog10_.assign(numGaussians, std::log10(1.0 / numGaussians));
  // Only the outer vector gets its size here; expectation sizes the inner ones once it knows the
  // number of rows.
  responsibilities_.resize(numGaussians);
}

GaussianMixtureModel::~GaussianMixtureModel() = default;

// What one part of the data adds to the k-means means. Annotation i of component k lies at k *
// dims + i, so with three annotations component 2, annotation 1 is entry 7. A default-made slot is
// empty, and applyKmeansSums indexes every component of every slot, so each part must store its
// slot before the reduction.
struct GaussianMixtureModel::KmeansSums {
  KmeansSums() = default;
  KmeansSums(int components, int dims)
      : sums(static_cast<std::size_t>(components) * dims, 0.0), counts(components, 0) {}
  std::vector<double> sums;  // [component][annotation]
  std::vector<long long> counts;
};

// The final estimate reads the responsibilities of the last E-step; the M-step that follows that
// E-step changes the components but not the responsibilities.
void GaussianMixtureModel::train(const std::vector<Datum*>& data) {
  const int n = static_cast<int>(data.size());
  const std::vector<double> points =
      packAnnotations(data, static_cast<int>(empiricalMu_.size()), pool_, params_.partsize);
  kmeansStart(points.data(), n, data, params_.kmeans_iter);
  if (params_.debug) {
    std::cerr << "Model after random init\n";
    print(std::cerr);
  }
  iterations_ = 0;
  for (int i = 0; i < params_.max_iter; ++i) {
    expectation(points.data(), n);
    {
      static ProfileTimer* const timer = ProfileTimer::get("VBEM::MStep");
      TimerScope scope(timer);
      // This entry point leaves out the pass for the weight and mean sums, because the expectation
      // call just above has filled those part slots. It is only right directly after that call,
      // with the same rows and partsize.
      maximizeGaussiansAfterMuSums(points.data(), n, responsibilities_, gaussianPtrs_, empiricalMu_, empiricalSigma_,
                                   pool_, params_.shrinkage, params_.dirichlet, params_.prior_counts,
                                   params_.partsize, false);
    }
    ++iterations_;
    const double delta = updateMixtureWeights();
    if (params_.debug) std::cerr << formatText("iter %d: mixture weight delta %.5f\n", i, delta);
    // A NaN delta compares false: it never ends the loop early.
    if (i >= params_.min_iter - 1 && delta < params_.prob_tol) break;
  }
  finalEstimate(points.data(), n);
  if (params_.debug) {
    std::cerr << "Model after EM\n";
    print(std::cerr);
  }
}

void GaussianMixtureModel::initRandomModel(const std::vector<Datum*>& data, int passes) {
  const std::vector<double> points =
      packAnnotations(data, static_cast<int>(empiricalMu_.size()), pool_, params_.partsize);
  kmeansStart(points.data(), static_cast<int>(data.size()), data, passes);
}

// With zero passes the means stay as drawn and no assignedGaussian is written. The draws come from
// the shared generator in a fixed order: all means, then the redraws of empty clusters pass by
// pass, then each component's sigma. Changing that order changes the trained model for a given
// seed.
void GaussianMixtureModel::kmeansStart(const double* points, int n, const std::vector<Datum*>& data, int passes) {
  static ProfileTimer* const timer = ProfileTimer::get("VBEM::initRandomModel");
  TimerScope scope(timer);
  for (BayesianMultivariateGaussian* g : gaussianPtrs_) g->initRandomMu(*rand_);
  // Left uninitialised: the passes' jobs write every entry before reading it
  // and take the first touch of each page themselves.
  const std::unique_ptr<int[]> choices(new int[std::max(n, 1)]);
  // Only the last pass's assignments outlive the start. A pass that leaves
  // every mean as it was, without a new draw, is a fixed point: each pass
  // after it would repeat it bit for bit, so only the last one, which writes
  // the assignments, is still run.
  for (int pass = 0; pass < passes; ++pass) {
    const bool last = pass == passes - 1;
    // The loop's own increment turns passes - 2 into the last pass: of 100 passes, a fixed point
    // at pass 7 sets 98 and goes on with 99. Without the test of `last`, a still last pass would
    // set the counter back and repeat for ever.
    if (!kmeansPass(points, n, last ? &data : nullptr, choices.get()) && !last) pass = passes - 2;
  }
  for (BayesianMultivariateGaussian* g : gaussianPtrs_) {
    g->probSum = 1.0 / numGaussians_;
    g->initRandomSigma(*rand_);
  }
}

// Works on the datums' own vectors and hands its result to kmeansUpdateMeans through
// assignedGaussian. Each job writes only the datums of its own range and the means are only read,
// so the parts need no lock.
void GaussianMixtureModel::kmeansAssign(const std::vector<Datum*>& data) {
  runParts(pool_, static_cast<int>(data.size()), params_.partsize, [&](int from, int to, int) {
    for (int j = from; j < to; ++j) {
      Datum& datum = *data[j];
      double best = std::numeric_limits<double>::max();
      const BayesianMultivariateGaussian* choice = nullptr;
      for (const BayesianMultivariateGaussian* g : gaussianPtrs_) {
        const double d = g->squaredDistanceToMean(datum.annotations);
        // Strictly less, so the lower index wins a tie, and a NaN distance is never chosen. When
        // no component passes, the null choice is stored and replaces an older assignment.
        if (d < best) {
          best = d;
          choice = g;
        }
      }
      datum.assignedGaussian = choice;
    }
  });
}

void GaussianMixtureModel::kmeansUpdateMeans(const std::vector<Datum*>& data) {
  const int n = static_cast<int>(data.size());
  const int d = static_cast<int>(empiricalMu_.size());
  std::vector<KmeansSums> slots(partCount(n, params_.partsize));
  runParts(pool_, n, params_.partsize, [&](int from, int to, int p) {
    // Sums in the worker's own memory, stored once: the parts' slots lie side
    // by side, and adding into them per datum would share cache lines.
    KmeansSums local(numGaussians_, d);
    for (int j = from; j < to; ++j) {
      const Datum& datum = *data[j];
      for (int k = 0; k < numGaussians_; ++k) {
        // Matching is by address, so a datum with a null assignment, or one pointing into another
        // model, adds to no mean.
        if (gaussianPtrs_[k] != datum.assignedGaussian) continue;
        ++local.counts[k];
        for (int i = 0; i < d; ++i) local.sums[static_cast<std::size_t>(k) * d + i] += datum.annotations[i];
      }
    }
    slots[p] = std::move(local);
  });
  applyKmeansSums(slots);
}

// Three steps share the work: the first writes the nearest component of each row to `choices`, the
// second adds the rows to their part's running sums, the third stores the finished sums as the
// part's slot. The second reads what the first wrote, so a row must be assigned before it is
// summed. The means stay unchanged until applyKmeansSums runs after all parts.
bool GaussianMixtureModel::kmeansPass(const double* points, int n, const std::vector<Datum*>* assignTo,
                                      int* choices) {
  const int d = static_cast<int>(empiricalMu_.size());
  const int parts = partCount(n, params_.partsize);
  std::vector<KmeansSums> slots(parts);
  // Each part's running sums and counts get cache lines of their own, as
  // the threads summing neighbouring parts write them at once.
  const std::size_t stride = cacheLineStride(static_cast<std::size_t>(numGaussians_) * d);
  const std::size_t countStride = cacheLineStride(static_cast<std::size_t>(numGaussians_));
  std::vector<double> sums(parts * stride, 0.0);
  std::vector<long long> counts(parts * countStride, 0);
  runChunkedParts(
      pool_, n, params_.partsize,
      [&](int from, int to) {
        for (int j = from; j < to; ++j) {
          const double* x = points + static_cast<std::ptrdiff_t>(j) * d;
          double best = std::numeric_limits<double>::max();
          int choice = -1;
          for (int k = 0; k < numGaussians_; ++k) {
            const double dist = gaussianPtrs_[k]->squaredDistanceToMean(x);
            if (dist < best) {
              best = dist;
              choice = k;
            }
          }
          // Written even when nothing was chosen: the array starts uninitialised, and the summing
          // step relies on -1 to leave such a row out.
          choices[j] = choice;
          if (assignTo != nullptr) (*assignTo)[j]->assignedGaussian = choice < 0 ? nullptr : gaussianPtrs_[choice];
        }
      },
      [&](int p, int from, int to) {
        double* partSums = &sums[p * stride];
        long long* partCounts = &counts[p * countStride];
        for (int j = from; j < to; ++j) {
          const int choice = choices[j];
          if (choice < 0) continue;
          const double* x = points + static_cast<std::ptrdiff_t>(j) * d;
          ++partCounts[choice];
          double* sum = &partSums[static_cast<std::size_t>(choice) * d];
          for (int i = 0; i < d; ++i) sum[i] += x[i];
        }
      },
      [&](int p) {
        // Only the used entries are copied; what the stride adds beyond them is padding.
        KmeansSums slot(numGaussians_, d);
        std::copy_n(&sums[p * stride], slot.sums.size(), slot.sums.begin());
        std::copy_n(&counts[p * countStride], numGaussians_, slot.counts.begin());
        slots[p] = std::move(slot);
      });
  return applyKmeansSums(slots);
}

// Reduces the slots on the calling thread in part order. Floating-point addition depends on order,
// so another order could change the last bits of a mean, and with them the exact fixed-point test.
bool GaussianMixtureModel::applyKmeansSums(const std::vector<KmeansSums>& parts) {
  const int d = static_cast<int>(empiricalMu_.size());
  std::vector<std::vector<double>> before;
  // The old means are copied before they are zeroed, as the comparison at the end needs them.
  for (const BayesianMultivariateGaussian* g : gaussianPtrs_) before.push_back(g->mu);
  std::vector<long long> counts(numGaussians_, 0);
  for (BayesianMultivariateGaussian* g : gaussianPtrs_) std::fill(g->mu.begin(), g->mu.end(), 0.0);
  for (const KmeansSums& part : parts)
    for (int k = 0; k < numGaussians_; ++k) {
      for (int i = 0; i < d; ++i) gaussianPtrs_[k]->mu[i] += part.sums[static_cast<std::size_t>(k) * d + i];
      counts[k] += part.counts[k];
    }
  bool moved = false;
  for (int k = 0; k < numGaussians_; ++k) {
    BayesianMultivariateGaussian& g = *gaussianPtrs_[k];
    if (counts[k] != 0) {
      for (double& m : g.mu) m /= static_cast<double>(counts[k]);
    } else {
      g.initRandomMu(*rand_);  // an empty cluster starts again elsewhere
      // A redrawn mean has not been tried against the data, so the passes must go on even if every
      // other mean stood still.
      moved = true;
    }
  }
  // Bits, not values: -0 and NaN count as moves, so a fixed point is exact.
  for (int k = 0; k < numGaussians_ && !moved; ++k)
    moved = std::memcmp(before[k].data(), gaussianPtrs_[k]->mu.data(), sizeof(double) * d) != 0;
  return moved;
}

void GaussianMixtureModel::EStep(const std::vector<Datum*>& data) {
  const std::vector<double> points =
      packAnnotations(data, static_cast<int>(empiricalMu_.size()), pool_, params_.partsize);
  expectation(points.data(), static_cast<int>(data.size()));
}

// Turns each row's log10 densities into responsibilities that sum to one over the components.
// mixtureWeightLog10_ is not read here; the components' Dirichlet counts enter through the
// precomputed denominators instead. The part slots are filled on the way, which lets train skip a
// pass.
void GaussianMixtureModel::expectation(const double* points, int n) {
  static ProfileTimer* const timer = ProfileTimer::get("VBEM::EStep");
  static ProfileTimer* const jobTimer = ProfileTimer::get("EStep_compute");
  TimerScope scope(timer);
  const int d = static_cast<int>(empiricalMu_.size());
  double lambdaSum = 0;
  // Summed in a loop of its own, since each component's denominator needs the total over all of
  // them.
  for (const BayesianMultivariateGaussian* g : gaussianPtrs_) lambdaSum += g->hpLambda;
  std::vector<std::vector<double>*> buffers;
  for (int k = 0; k < numGaussians_; ++k) {
    gaussianPtrs_[k]->precomputeDenominatorForVariationalBayes(lambdaSum);
    gaussianPtrs_[k]->resetPartSums(partCount(n, params_.partsize));
    buffers.push_back(&responsibilities_[k]);
  }
  // Must come before the jobs, which write into these buffers by index, each at its own rows.
  resizeLargeBuffers(buffers, n, pool_);
  // The M-step's weight and mean sums of each part, made here while the
  // data are at hand rather than in a pass of their own, in the order
  // accumMu_compute adds them. Each part's running sums get cache lines of
  // their own, as the threads summing neighbouring parts write them at once.
  const int parts = partCount(n, params_.partsize);
  // A part's layout is the k weights followed by the k * d mean sums: four components and three
  // annotations take 16 entries, with the sums starting at entry 4.
  const std::size_t sumCount = static_cast<std::size_t>(numGaussians_) * (d + 1);
  const std::size_t stride = cacheLineStride(sumCount);
  std::vector<double> running(parts * stride, 0.0);
  runChunkedParts(
      pool_, n, params_.partsize,
      [&](int from, int to) {
        TimerScope jobScope(jobTimer);
        std::vector<double> l(numGaussians_);
        for (int j = from; j < to; ++j) {
          const double* x = points + static_cast<std::ptrdiff_t>(j) * d;
          double m = -std::numeric_limits<double>::infinity();
          for (int k = 0; k < numGaussians_; ++k) {
            l[k] = gaussianPtrs_[k]->evaluateDatumLog10(x);
            m = std::max(m, l[k]);
          }
          double total = 0;
          for (int k = 0; k < numGaussians_; ++k) {
            // Taking off the row's largest log first keeps the best term at 1, where very small
            // densities would all underflow to zero. Logs of -400 and -401 become 1 and 0.1, and
            // so responsibilities of about 0.909 and 0.091.
            l[k] = std::exp((l[k] - m) * kLn10);
            total += l[k];
          }
          for (int k = 0; k < numGaussians_; ++k) responsibilities_[k][j] = l[k] / total;
        }
      },
      [&](int p, int from, int to) {
        double* weights = &running[p * stride];
        addMuSums(points, d, numGaussians_, responsibilities_, from, to, weights, weights + numGaussians_);
      },
      [&](int p) {
        const double* weights = &running[p * stride];
        storeMuSums(gaussianPtrs_, p, weights, weights + numGaussians_);
      });
}

// Makes the weight and mean sums afresh from responsibilities_, so unlike the step inside train it
// does not depend on the part slots left by expectation. `data` must match the last E-step in
// length and order.
void GaussianMixtureModel::MStep(const std::vector<Datum*>& data) {
  static ProfileTimer* const timer = ProfileTimer::get("VBEM::MStep");
  TimerScope scope(timer);
  // The last three doubles are beta0, lambda0 and a0 in that order; swapping them would still
  // compile.
  maximizeGaussians(data, responsibilities_, gaussianPtrs_, empiricalMu_, empiricalSigma_, pool_, params_.shrinkage,
                    params_.dirichlet, params_.prior_counts, params_.partsize, false);
}

// Returns the summed absolute change of the log10 weights, which train tests against prob_tol.
// From two equal weights, probSum values of 30 and 10 give 0.75 and 0.25, and a delta of about
// 0.176 + 0.301 = 0.477. A component whose probSum is 0 gets a weight of minus infinity: delta is
// infinite the first time and NaN if that repeats.
double GaussianMixtureModel::updateMixtureWeights() {
  double total = 0;
  for (const BayesianMultivariateGaussian* g : gaussianPtrs_) total += g->probSum;
  std::vector<double> t(numGaussians_);
  double m = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < numGaussians_; ++k) {
    t[k] = std::log10(gaussianPtrs_[k]->probSum / total);
    m = std::max(m, t[k]);
  }
  double sum = 0;
  for (int k = 0; k < numGaussians_; ++k) {
    // Scaled by the largest weight and divided by the sum below, so the stored weights add up to
    // one in linear terms.
    t[k] = std::pow(10.0, t[k] - m);
    sum += t[k];
  }
  double delta = 0;
  for (int k = 0; k < numGaussians_; ++k) {
    const double w = std::log10(t[k] / sum);
    delta += std::fabs(mixtureWeightLog10_[k] - w);
    mixtureWeightLog10_[k] = w;
  }
  return delta;
}

// Reads responsibilities_ as the last E-step left them, so `data` must be the same datums in the
// same order.
void GaussianMixtureModel::evaluateModelParam(const std::vector<Datum*>& data) {
  const std::vector<double> points =
      packAnnotations(data, static_cast<int>(empiricalMu_.size()), pool_, params_.partsize);
  finalEstimate(points.data(), static_cast<int>(data.size()));
}

void GaussianMixtureModel::finalEstimate(const double* points, int n) {
  static ProfileTimer* const timer = ProfileTimer::get("VBEM::evaluateModelParam");
  TimerScope scope(timer);
  const int d = static_cast<int>(empiricalMu_.size());
  // The prior scales are all zero and isFinal is true, so the prior used during the iterations has
  // no part in this estimate.
  maximizeGaussians(points, n, responsibilities_, gaussianPtrs_, std::vector<double>(d, 0.0), Matrix(d, d), pool_, 0,
                    0, 0, params_.partsize, true);
  // A covariance from few or dependent rows may not factorise, so up to d steps of 1e-4 go onto
  // its diagonal, at most 0.0003 for three annotations. This also leaves the inverse in place.
  for (BayesianMultivariateGaussian* g : gaussianPtrs_) g->ensurePositiveDefinite(1e-4);
  // The last estimate changed probSum, so the weights are made again; the delta is of no use once
  // the loop is over.
  updateMixtureWeights();
}

void GaussianMixtureModel::print(std::ostream& out) const {
  std::vector<std::pair<double, int>> order;
  for (int k = 0; k < numGaussians_; ++k) order.emplace_back(mixtureWeightLog10_[k], k);
  std::sort(order.begin(), order.end());
  out << "GaussianMixtureModel: \n";
  // The pairs are sorted upwards by weight and then index, and read backwards. Equal weights
  // therefore print the higher index first: after the random start, four components come out as 3,
  // 2, 1, 0.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    out << formatText("Gaussians[%d]:\n", it->second);
    out << formatText("    mixtureWeightLog10 = %f\n", it->first);
    gaussianPtrs_[it->second]->print(out, "    ");
  }
}

}  // namespace varcal
