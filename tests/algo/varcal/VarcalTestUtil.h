// VarcalTestUtil.h: helpers of the mixture tests: the numpy/scipy oracle table
// (tests/data/algo/varcal/gaussian_oracle.tsv, made by make_gaussian_oracle.py
// there), data drawn from a known mixture, mixtures set by hand, and a pool
// with serving workers.
#pragma once
#include "algo/varcal/Datum.h"
#include "algo/varcal/GaussianMixtureModel.h"
#include "base/math/JavaUtilRandom.h"
#include "base/threads/ThreadCoop.h"
#include "testutil/KindRows.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace varcal_test {

// The fields after the kind, of every oracle row of that kind.
inline std::vector<std::vector<std::string>> oracleRows(const std::string& kind) {
  return kindRows(std::string(KESTROVA_TEST_DATA) + "/algo/varcal/gaussian_oracle.tsv", kind);
}

inline std::vector<double> numbers(const std::vector<std::string>& row, std::size_t from, std::size_t count) {
  std::vector<double> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(std::stod(row.at(from + i)));
  return v;
}

// A run's data, owned, with the pointer list the model takes.
struct Data {
  std::vector<std::unique_ptr<varcal::Datum>> owned;
  std::vector<varcal::Datum*> list;

  varcal::Datum& add(std::vector<double> x) {
    owned.push_back(std::make_unique<varcal::Datum>());
    owned.back()->annotations = std::move(x);
    owned.back()->isNull.assign(owned.back()->annotations.size(), false);
    list.push_back(owned.back().get());
    return *owned.back();
  }
};

// n points from `k` (at most 2^d) spherical clusters of standard deviation
// 0.4 in `d` dimensions, centred near distinct corners of the cube [-2, 2]^d,
// so that every cluster stands apart.
inline Data clusters(int n, int d, int k, std::int64_t seed) {
  JavaUtil::Random r(seed);
  std::vector<std::vector<double>> centres(k, std::vector<double>(d));
  for (int c = 0; c < k; ++c)
    for (int a = 0; a < d; ++a) centres[c][a] = ((c >> a) & 1 ? 2 : -2) + r.nextDouble() - 0.5;
  Data data;
  for (int i = 0; i < n; ++i) {
    const auto& c = centres[i % k];
    std::vector<double> x(d);
    for (int a = 0; a < d; ++a) x[a] = c[a] + 0.4 * r.nextGaussian();
    data.add(std::move(x));
  }
  return data;
}

// Sets a model's components and weights by hand (weights need not sum to 1).
inline void setMixture(varcal::GaussianMixtureModel& model, const std::vector<double>& weights,
                       const std::vector<std::vector<double>>& mus, const std::vector<std::vector<double>>& sigmas) {
  for (std::size_t k = 0; k < weights.size(); ++k) {
    varcal::BayesianMultivariateGaussian& g = *model.gaussians()[k];
    g.mu = mus[k];
    const int d = g.numAnnotations;
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) g.sigma(i, j) = sigmas[k][i * d + j];
    g.probSum = weights[k];
  }
  model.updateMixtureWeights();
}

// A pool with `workers` threads serving it until destruction.
class ServedPool {
 public:
  explicit ServedPool(int workers) {
    for (int i = 0; i < workers; ++i)
      pool_.startWorker([this] {
        while (running_) pool_.run(10);
      });
  }
  ~ServedPool() {
    running_ = false;
    pool_.stopWaiting();
    pool_.release();
    pool_.join();
  }
  thread_coop* get() { return &pool_; }

 private:
  thread_coop pool_;
  std::atomic<bool> running_{true};
};

}  // namespace varcal_test
