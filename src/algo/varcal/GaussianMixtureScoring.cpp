// GaussianMixtureScoring.cpp: scoring data with a trained mixture (missing
// annotations integrated out by sampling) and the culprit search.
#include "algo/varcal/GaussianMixtureModel.h"

#include "algo/varcal/Datum.h"
#include "algo/varcal/PartJobs.h"
#include "base/math/JavaUtilRandom.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

namespace varcal {

namespace {

constexpr double kLn10 = 2.302585092994046;
// Half of log10(e): it turns the natural-log term -z*z/2 of a normal density into log10 units, so
// z = 2 costs 0.8686.
constexpr double kHalfLog10E = 0.21714724095162588;
constexpr double kSqrtTwoPi = 2.5066282746310002;

// When isNull is empty, NaN marks a missing annotation; otherwise the flag alone decides, whatever
// the value holds.
bool isMissing(const Datum& datum, int a) {
  return datum.isNull.empty() ? std::isnan(datum.annotations[a]) : static_cast<bool>(datum.isNull[a]);
}

// log10 of sum_k 10^v_k, scaled by the largest term so none overflows.
double log10SumPow10(const double* v, int n) {
  // For {-400, -401}, m is -400 and the scaled terms are 1 and 0.1, giving -400 + log10(1.1),
  // about -399.96, where 10^-400 itself would underflow to 0. If every term is minus infinity, the
  // subtraction yields NaN, and so does the result.
  double m = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < n; ++k) m = std::max(m, v[k]);
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += std::exp((v[k] - m) * kLn10);
  return m + std::log10(sum);
}

}  // namespace

double GaussianMixtureModel::mixtureLog10(const double* x) const {
  // Mixtures of up to 16 Gaussians use the stack, which spares a heap allocation for each datum
  // scored.
  double small[16];
  std::vector<double> large;
  double* v = small;
  if (numGaussians_ > 16) {
    large.resize(numGaussians_);
    v = large.data();
  }
  for (int k = 0; k < numGaussians_; ++k) v[k] = mixtureWeightLog10_[k] + gaussianPtrs_[k]->evaluateDatumLog10(x);
  return log10SumPow10(v, numGaussians_);
}

void GaussianMixtureModel::evaluateData(const std::vector<Datum*>& data, bool isBadModel) {
  static ProfileTimer* const timer = ProfileTimer::get("VBEM::evaluateData");
  TimerScope scope(timer);
  // Done on the calling thread before any part starts, because the jobs share the Gaussians.
  if (!readyForEvaluation_) {
    for (BayesianMultivariateGaussian* g : gaussianPtrs_) g->precomputeDenominatorForEvaluation();
    readyForEvaluation_ = true;
  }
  if (params_.debug) std::cerr << "evaluating " << data.size() << " variants\n";
  const int n = static_cast<int>(data.size());
  // Here the parts run in order on the calling thread and all draw from the run generator, so the
  // draws form one sequence in data order.
  if (params_.consistent) {
    for (int p = 0, parts = partCount(n, params_.partsize); p < parts; ++p)
      evaluateDataJob(data, partBegin(params_.partsize, p), partEnd(n, params_.partsize, p), isBadModel, *rand_);
    return;
  }
  // One generator per part, seeded from one draw of the run generator, so the
  // scores depend on the part, never on the thread that scores it. The sums
  // wrap in unsigned arithmetic; the shift right stays arithmetic on the
  // signed value.
  const std::int64_t v = rand_->nextLong();
  const auto h = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
  const auto hu = static_cast<std::uint32_t>(h);
  const std::uint32_t b = hu + 0x9E3779B9u + (hu << 6) + static_cast<std::uint32_t>(h >> 2);
  std::vector<JavaUtil::Random> generators(partCount(n, params_.partsize));
  // Adding p before the XOR gives each part a different seed, since XOR with a fixed value maps
  // distinct sums to distinct results.
  for (std::size_t p = 0; p < generators.size(); ++p)
    generators[p].setSeed(static_cast<std::int32_t>((b + static_cast<std::uint32_t>(p)) ^ hu));
  runParts(pool_, n, params_.partsize,
           [&](int from, int to, int p) { evaluateDataJob(data, from, to, isBadModel, generators[p]); });
}

void GaussianMixtureModel::evaluateDataJob(const std::vector<Datum*>& data, int from, int to, bool isBadModel,
                                           JavaUtil::Random& rand) {
  for (int j = from; j < to; ++j) {
    // One NaN score makes the whole model invalid, so the other parts stop at their next datum and
    // the remaining data keep their old lod. Relaxed order is enough because the flag publishes no
    // other data.
    if (!isValid_.load(std::memory_order_relaxed)) return;
    Datum& datum = *data[j];
    const double v = evaluateDatum(datum, rand);
    if (std::isnan(v)) {
      isValid_.store(false, std::memory_order_relaxed);
      return;
    }
    if (!isBadModel) {
      // The good model's pass must come first: the bad model's pass reads this value back from
      // lod.
      datum.lod = v;
    } else if (std::isinf(datum.lod)) {
      // An infinite good score is replaced by a random value between one and two times
      // min_accept_lod; the bad model's score is not used.
      datum.lod = (1 + rand.nextDouble()) * params_.min_accept_lod;
    } else {
      // Prior plus good minus bad, in log10: prior 2, good -3 and bad -7 give (2 + 7) - 3 = 6.
      datum.lod = (datum.prior - v) + datum.lod;
    }
  }
}

// A complete datum draws nothing from rand; one missing annotation sends the whole datum to
// sampling.
double GaussianMixtureModel::evaluateDatum(Datum& datum, JavaUtil::Random& rand) const {
  for (int a = 0, d = static_cast<int>(datum.annotations.size()); a < d; ++a)
    if (isMissing(datum, a)) return evaluateDatumMarginal(datum, rand);
  return mixtureLog10(datum.annotations.data());
}

double GaussianMixtureModel::evaluateDatumMarginal(Datum& datum, JavaUtil::Random& rand) const {
  // The missing set is fixed before the draws overwrite the values.
  std::vector<int> missing;
  for (int a = 0, d = static_cast<int>(datum.annotations.size()); a < d; ++a)
    if (isMissing(datum, a)) missing.push_back(a);
  const int iters = params_.iter_for_marginal;
  double total = 0;
  long long samples = 0;
  std::vector<double> v(numGaussians_);
  auto addScore = [&] {
    double m = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < numGaussians_; ++k) {
      v[k] = mixtureWeightLog10_[k] + gaussianPtrs_[k]->evaluateDatumLog10(datum);
      m = std::max(m, v[k]);
    }
    double sum = 0;
    for (int k = 0; k < numGaussians_; ++k) sum += std::exp((v[k] - m) * kLn10);
    total += std::pow(10.0, m) * sum;  // linear: the draws are averaged as densities
    ++samples;
  };
  if (params_.iter_for_marginal_mode == 0) {
    // Mode 0 varies one missing annotation at a time, leaving its last draw in place while the
    // next one varies. With 2 missing and iters 10, both modes average 20 samples.
    for (int a : missing)
      for (int i = 0; i < iters; ++i) {
        datum.annotations[a] = rand.nextGaussian();
        addScore();
      }
  } else {
    const long long rounds = static_cast<long long>(iters) * static_cast<long long>(missing.size());
    for (long long i = 0; i < rounds; ++i) {
      for (int a : missing) datum.annotations[a] = rand.nextGaussian();
      addScore();
    }
  }
  // With iters 0 this is 0/0, a NaN that evaluateDataJob turns into an invalid model.
  return std::log10(total / static_cast<double>(samples));
}

double GaussianMixtureModel::evaluateDatumInOneDimension(const Datum& datum, int a) const {
  // NaN tells findCulprit to pass over this annotation.
  if (isMissing(datum, a)) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v(numGaussians_);
  for (int k = 0; k < numGaussians_; ++k) {
    const BayesianMultivariateGaussian& g = *gaussianPtrs_[k];
    // The variance, not the standard deviation, is the scale here: the
    // culprit ranking has always been computed this way.
    const double s = g.sigma(a, a);
    const double z = (datum.annotations[a] - g.mu[a]) / s;
    v[k] = mixtureWeightLog10_[k] - kHalfLog10E * z * z - std::log10(kSqrtTwoPi * s);
  }
  return log10SumPow10(v.data(), numGaussians_);
}

void findCulprit(const std::vector<Datum*>& data, const GaussianMixtureModel& good, const GaussianMixtureModel& bad) {
  static ProfileTimer* const timer = ProfileTimer::get("findCulprit");
  TimerScope scope(timer);
  // The models are only read here, and each job writes just the culprit of its own data.
  runParts(good.pool_, static_cast<int>(data.size()), good.params_.partsize, [&](int from, int to, int) {
    for (int j = from; j < to; ++j) {
      Datum& datum = *data[j];
      double best = std::numeric_limits<double>::max();
      int culprit = -1;
      for (int a = 0, d = static_cast<int>(datum.annotations.size()); a < d; ++a) {
        const double x = good.evaluateDatumInOneDimension(datum, a);
        const double y = bad.evaluateDatumInOneDimension(datum, a);
        // The culprit is the annotation where good minus bad is lowest. The strict comparison
        // keeps the first of equals: 0.5, -1.2, -1.2 picks index 1. It stays -1 when no annotation
        // can be compared.
        if (!std::isnan(x) && !std::isnan(y) && x - y < best) {
          best = x - y;
          culprit = a;
        }
      }
      datum.culprit = culprit;
    }
  });
}

}  // namespace varcal
