// GaussianMixtureScoringTest.cpp: mixture scores against scipy, missing
// values, the bad model's pass, the culprit search, and scores that do not
// depend on the pool.
#include "algo/varcal/GaussianMixtureModel.h"

#include "VarcalTestUtil.h"
#include "algo/varcal/Datum.h"
#include "base/math/JavaUtilRandom.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using varcal::Datum;
using varcal::GaussianMixtureModel;
using varcal::GaussianMixtureParams;
using varcal_test::numbers;
using varcal_test::oracleRows;

namespace {

// The oracle's mixtures by id, each with its own generator.
struct OracleMixture {
  JavaUtil::Random rand{5};
  std::unique_ptr<GaussianMixtureModel> model;
  int d = 0;
};

std::map<std::string, OracleMixture> oracleMixtures(const GaussianMixtureParams& params) {
  std::map<std::string, OracleMixture> out;
  for (const auto& row : oracleRows("mix")) {
    OracleMixture& m = out[row[0]];
    const int k = std::stoi(row[1]);
    m.d = std::stoi(row[2]);
    std::vector<double> w;
    std::vector<std::vector<double>> mus, sigmas;
    std::size_t at = 3;
    for (int c = 0; c < k; ++c) {
      w.push_back(std::stod(row.at(at++)));
      mus.push_back(numbers(row, at, m.d));
      at += m.d;
      sigmas.push_back(numbers(row, at, m.d * m.d));
      at += m.d * m.d;
    }
    m.model = std::make_unique<GaussianMixtureModel>(k, m.d, params, &m.rand);
    varcal_test::setMixture(*m.model, w, mus, sigmas);
  }
  return out;
}

// A one-dimensional mixture of N(0, 1) with weight 1, set by hand.
std::unique_ptr<GaussianMixtureModel> unitModel(int d, JavaUtil::Random* r, GaussianMixtureParams p = {}) {
  auto model = std::make_unique<GaussianMixtureModel>(1, d, p, r);
  std::vector<double> sigma(d * d, 0.0);
  for (int i = 0; i < d; ++i) sigma[i * d + i] = 1;
  varcal_test::setMixture(*model, {1}, {std::vector<double>(d, 0.0)}, {sigma});
  return model;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

}  // namespace

TEST(GaussianMixtureScoringTest, MixtureScoresAgreeWithScipy) {
  GaussianMixtureParams params;
  params.iter_for_marginal = 200000;
  auto mixtures = oracleMixtures(params);
  ASSERT_EQ(mixtures.size(), 4u) << "gaussian_oracle.tsv missing or short";
  for (const auto& row : oracleRows("mixpt")) {
    OracleMixture& m = mixtures.at(row[0]);
    SCOPED_TRACE("mixture " + row[0] + " at " + row[1]);
    varcal_test::Data data;
    data.add(numbers(row, 1, m.d));
    m.model->evaluateData(data.list, false);
    const double want = std::stod(row[1 + m.d]);
    EXPECT_NEAR(data.list[0]->lod, want, 1e-9 * std::max(1.0, std::fabs(want)));
  }
  for (const auto& row : oracleRows("marg")) {
    OracleMixture& m = mixtures.at(row[0]);
    SCOPED_TRACE("marginal of mixture " + row[0] + " over annotation " + row[1]);
    const int a = std::stoi(row[1]);
    varcal_test::Data data;
    Datum& datum = data.add(numbers(row, 2, m.d));
    datum.isNull[a] = true;
    m.model->evaluateData(data.list, false);
    // Within 1 % of the quadrature, in linear terms.
    EXPECT_NEAR(datum.lod, std::stod(row[2 + m.d]), std::log10(1.01));
  }
  for (const auto& row : oracleRows("onedim")) {
    OracleMixture& m = mixtures.at(row[0]);
    SCOPED_TRACE("one dimension of mixture " + row[0] + ", annotation " + row[1]);
    Datum datum;
    datum.annotations = numbers(row, 2, m.d);
    const double want = std::stod(row[2 + m.d]);
    EXPECT_NEAR(m.model->evaluateDatumInOneDimension(datum, std::stoi(row[1])), want,
                1e-12 * std::max(1.0, std::fabs(want)));
  }
}

TEST(GaussianMixtureScoringTest, MissingValuesAreSampledFromThePartGenerators) {
  // Partsize 1: datum p is scored with generator p alone, seeded from one
  // nextLong of the run generator. One missing annotation, one draw: the
  // score is the unit normal's density at the generator's first deviate.
  GaussianMixtureParams p;
  p.partsize = 1;
  p.iter_for_marginal = 1;
  for (std::int64_t seed : {1LL, 47382911LL, 123456789LL, -98765LL}) {
    SCOPED_TRACE(seed);
    JavaUtil::Random r(seed), mirror(seed);
    auto model = unitModel(2, &r, p);
    varcal_test::Data data;
    for (int i = 0; i < 4; ++i) {
      Datum& d = data.add({0.25, 1e9});  // the filler of the missing value is never read
      d.isNull[1] = true;
    }
    model->evaluateData(data.list, false);
    // The per-part seed, in 64-bit arithmetic truncated to 32 bits.
    const std::int64_t v = mirror.nextLong();
    const std::int64_t h = static_cast<std::int32_t>(v);
    const std::int64_t b = h + 0x9E3779B9LL + h * 64 + (h >> 2);
    EXPECT_EQ(r.state(), mirror.state());  // exactly one nextLong
    for (int part = 0; part < 4; ++part) {
      JavaUtil::Random g(static_cast<std::int32_t>(static_cast<std::uint32_t>(((b + part) ^ h) & 0xFFFFFFFFLL)));
      const double z = g.nextGaussian();
      EXPECT_EQ(data.list[part]->annotations[1], z);
      const double want = -std::log10(2 * M_PI) - 0.5 * (0.25 * 0.25 + z * z) / std::log(10.0);
      EXPECT_NEAR(data.list[part]->lod, want, 1e-12);
      EXPECT_TRUE(data.list[part]->isNull[1]);
    }
  }
}

TEST(GaussianMixtureScoringTest, EdgeCasesOfTheTwoPasses) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double goodLod;
    double minAccept;
    double low, high;  // the bad pass's lod lies in [low, high]
  };
  const Case cases[] = {
      {"+inf, default", inf, -2000, -4000, -2000},
      {"-inf, default", -inf, -2000, -4000, -2000},
      {"+inf, positive scale", inf, 5, 5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GaussianMixtureParams p;
    p.min_accept_lod = c.minAccept;
    JavaUtil::Random r(8);
    auto bad = unitModel(1, &r, p);
    varcal_test::Data data;
    for (int i = 0; i < 50; ++i) data.add({0.5}).lod = c.goodLod;
    bad->evaluateData(data.list, true);
    for (const Datum* d : data.list) {
      EXPECT_GE(d->lod, c.low);
      EXPECT_LE(d->lod, c.high);
      EXPECT_NE(d->lod, c.low > 0 ? c.high : c.low);  // the far end is open
    }
  }
  // A finite good lod: prior - bad density + good lod.
  JavaUtil::Random r(8);
  auto bad = unitModel(1, &r);
  varcal_test::Data data;
  Datum& d = data.add({0});
  d.lod = 3;
  d.prior = 1.5;
  bad->evaluateData(data.list, true);
  EXPECT_DOUBLE_EQ(d.lod, 1.5 + 0.5 * std::log10(2 * M_PI) + 3);
  EXPECT_TRUE(bad->isValid());

  // A NaN score (a NaN value not flagged missing) clears isValid; the data
  // after it in its part keep their lod.
  auto good = unitModel(1, &r);
  varcal_test::Data withNan;
  withNan.add({0}).lod = 7;
  withNan.add({std::numeric_limits<double>::quiet_NaN()}).lod = 7;
  withNan.add({0}).lod = 7;
  good->evaluateData(withNan.list, false);
  EXPECT_FALSE(good->isValid());
  EXPECT_NE(withNan.list[0]->lod, 7);
  EXPECT_EQ(withNan.list[2]->lod, 7);
}

TEST(GaussianMixtureScoringTest, CulpritIsTheWorstAnnotation) {
  // Good model: unit normals; bad model: wide. The annotation furthest out
  // is the worst; equal annotations go to the lowest index.
  JavaUtil::Random r(4);
  GaussianMixtureParams p;
  GaussianMixtureModel good(1, 3, p, &r), bad(1, 3, p, &r);
  varcal_test::setMixture(good, {1}, {{0, 0, 0}}, {{1, 0, 0, 0, 1, 0, 0, 0, 1}});
  varcal_test::setMixture(bad, {1}, {{0, 0, 0}}, {{9, 0, 0, 0, 9, 0, 0, 0, 9}});
  struct Case {
    const char* what;
    std::vector<double> x;
    std::vector<bool> missing;
    int culprit;
  };
  const Case cases[] = {
      {"the largest value", {0.1, 2.5, 0.3}, {false, false, false}, 1},
      {"a tie goes to the lower index", {2, 0, 2}, {false, false, false}, 0},
      {"missing annotations are skipped", {3, 2, 0}, {true, false, false}, 1},
      {"every annotation missing", {3, 2, 0}, {true, true, true}, -1},
  };
  varcal_test::Data data;
  for (const Case& c : cases) {
    Datum& d = data.add(c.x);
    d.isNull = c.missing;
    d.culprit = 99;
  }
  varcal::findCulprit(data.list, good, bad);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(data.list[i]->culprit, cases[i].culprit);
  }
  Datum none;
  varcal_test::Data empty;
  empty.list.push_back(&none);
  varcal::findCulprit(empty.list, good, bad);
  EXPECT_EQ(none.culprit, -1);  // no annotations at all
}

namespace {

// Trains a good and a bad model on clustered data with some missing values
// and scores them: the dump, every lod and culprit, and the run generator's
// state after the three passes.
std::string trainAndScore(thread_coop* pool, int partSize, int consistent) {
  varcal_test::Data data = varcal_test::clusters(4000, 3, 4, 77);
  for (std::size_t i = 0; i < data.list.size(); i += 37) data.list[i]->isNull[i % 3] = true;
  GaussianMixtureParams p;
  p.partsize = partSize;
  p.consistent = consistent;
  p.max_iter = 30;
  JavaUtil::Random r(47382911);
  GaussianMixtureModel good(4, 3, p, &r), bad(2, 3, p, &r);
  good.setPool(pool);
  bad.setPool(pool);
  good.train(data.list);
  std::vector<varcal::Datum*> negatives(data.list.begin(), data.list.begin() + 800);
  bad.train(negatives);
  std::ostringstream out;
  good.print(out);
  bad.print(out);
  good.evaluateData(data.list, false);
  bad.evaluateData(data.list, true);
  varcal::findCulprit(data.list, good, bad);
  for (const Datum* d : data.list) out << std::hex << bits(d->lod) << ' ' << std::dec << d->culprit << '\n';
  out << r.state() << '\n';
  return out.str();
}

}  // namespace

TEST(GaussianMixtureScoringTest, SameModelAndScoresForAnyPool) {
  const std::string inline_ = trainAndScore(nullptr, 500, 0);
  for (int workers : {0, 1, 2, 8}) {
    SCOPED_TRACE(workers);
    varcal_test::ServedPool pool(workers);
    EXPECT_EQ(trainAndScore(pool.get(), 500, 0), inline_);
  }
  ASSERT_NE(inline_.find("Gaussians[3]"), std::string::npos);
}

TEST(GaussianMixtureScoringTest, ConsistentScoresDoNotDependOnThePartSize) {
  // The same trained mixture in two models that differ only in partsize:
  // with `consistent` every draw comes from the run generator in data order.
  varcal_test::Data trainData = varcal_test::clusters(3000, 2, 3, 9);
  GaussianMixtureParams p;
  p.consistent = 1;
  JavaUtil::Random trainRand(3);
  GaussianMixtureModel trained(3, 2, p, &trainRand);
  trained.train(trainData.list);
  std::vector<double> w;
  std::vector<std::vector<double>> mus, sigmas;
  for (std::size_t k = 0; k < 3; ++k) {
    const auto* g = trained.gaussians()[k];
    w.push_back(std::pow(10.0, trained.mixtureWeightLog10()[k]));
    mus.push_back(g->mu);
    sigmas.push_back({g->sigma(0, 0), g->sigma(0, 1), g->sigma(1, 0), g->sigma(1, 1)});
  }
  std::vector<std::string> results;
  for (int partSize : {1000, 131072}) {
    p.partsize = partSize;
    JavaUtil::Random r(17);
    GaussianMixtureModel model(3, 2, p, &r);
    varcal_test::setMixture(model, w, mus, sigmas);
    varcal_test::ServedPool pool(2);
    model.setPool(pool.get());
    varcal_test::Data data = varcal_test::clusters(5000, 2, 3, 10);
    for (std::size_t i = 0; i < data.list.size(); i += 3) data.list[i]->isNull[i % 2] = true;
    model.evaluateData(data.list, false);
    std::ostringstream out;
    for (const Datum* d : data.list) out << std::hex << bits(d->lod) << '\n';
    out << r.state();
    results.push_back(out.str());
  }
  EXPECT_EQ(results[0], results[1]);
}
