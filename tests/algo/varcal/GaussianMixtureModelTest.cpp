// GaussianMixtureModelTest.cpp: training's edge cases, its refusals, and the
// same model for any pool.
#include "algo/varcal/GaussianMixtureModel.h"

#include "VarcalTestUtil.h"
#include "algo/varcal/Datum.h"
#include "base/math/JavaUtilRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

using varcal::Datum;
using varcal::GaussianMixtureModel;
using varcal::GaussianMixtureParams;

TEST(GaussianMixtureModelTest, IterationCounts) {
  const varcal_test::Data data = varcal_test::clusters(300, 2, 3, 5);
  struct Case {
    const char* what;
    int gaussians, minIter, maxIter;
    double probTol;
    int iterations;
  };
  const Case cases[] = {
      // One component: every weight change is 0, so min_iter decides.
      {"one component stops at min_iter", 1, 4, 150, 0.002, 4},
      {"one component, min_iter 1", 1, 1, 150, 0.002, 1},
      {"one component, min_iter 0", 1, 0, 150, 0.002, 1},
      {"one component, no tolerance runs max_iter", 1, 2, 7, 0.0, 7},
      {"min_iter above max_iter runs max_iter", 3, 9, 5, 0.002, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GaussianMixtureParams p;
    p.min_iter = c.minIter;
    p.max_iter = c.maxIter;
    p.prob_tol = c.probTol;
    p.kmeans_iter = 5;
    JavaUtil::Random r(1);
    GaussianMixtureModel model(c.gaussians, 2, p, &r);
    model.train(data.list);
    EXPECT_EQ(model.iterations(), c.iterations);
  }
}

TEST(GaussianMixtureModelTest, RefusesSettingsThatCannotScore) {
  // No E-step would leave the final estimate without responsibilities; no
  // draw would score a missing value as 0/0.
  struct Case {
    const char* option;
    int GaussianMixtureParams::*field;
    int value;
  };
  const Case cases[] = {
      {"max_iter", &GaussianMixtureParams::max_iter, 0},
      {"max_iter", &GaussianMixtureParams::max_iter, -3},
      {"iter_for_marginal", &GaussianMixtureParams::iter_for_marginal, 0},
      {"partsize", &GaussianMixtureParams::partsize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.value));
    GaussianMixtureParams p;
    p.*c.field = c.value;
    JavaUtil::Random r(1);
    try {
      GaussianMixtureModel model(2, 2, p, &r);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.option), std::string::npos) << e.what();
    }
  }
}

TEST(GaussianMixtureModelTest, EmptyDataEndsWithTinyIdentityCovariances) {
  varcal_test::Data none;
  GaussianMixtureParams p;
  p.kmeans_iter = 3;
  JavaUtil::Random r(3);
  GaussianMixtureModel model(3, 2, p, &r);
  model.train(none.list);
  for (const varcal::BayesianMultivariateGaussian* g : model.gaussians()) {
    EXPECT_EQ(g->mu, (std::vector<double>{0, 0}));
    EXPECT_EQ(g->sigma(0, 0), 1e-4);
    EXPECT_EQ(g->sigma(0, 1), 0);
    EXPECT_EQ(g->sigma(1, 1), 1e-4);
  }
  for (double w : model.mixtureWeightLog10()) EXPECT_DOUBLE_EQ(w, std::log10(1.0 / 3));
}

TEST(GaussianMixtureModelTest, KmeansStartDrawsAndTies) {
  // Without k-means passes the means are the random start.
  {
    GaussianMixtureParams p;
    JavaUtil::Random r(11), mirror(11);
    GaussianMixtureModel model(2, 2, p, &r);
    const varcal_test::Data data = varcal_test::clusters(20, 2, 2, 3);
    model.initRandomModel(data.list, 0);
    for (const varcal::BayesianMultivariateGaussian* g : model.gaussians())
      for (double m : g->mu) EXPECT_EQ(m, mirror.nextDouble() * 8 - 4);
  }
  // Components 0 and 2 at the same distance from every datum: the lower index
  // takes them all. Component 1, far away, and component 2 get nothing, so
  // they draw new means in component order, after the reduction.
  GaussianMixtureParams p;
  JavaUtil::Random r(12);
  GaussianMixtureModel model(3, 2, p, &r);
  varcal_test::Data data;
  data.add({0, 1});
  data.add({0, -1});
  auto& g = model.gaussians();
  g[0]->mu = {1, 0};
  g[1]->mu = {100, 100};
  g[2]->mu = {-1, 0};
  model.kmeansAssign(data.list);
  EXPECT_EQ(data.list[0]->assignedGaussian, g[0]);
  EXPECT_EQ(data.list[1]->assignedGaussian, g[0]);
  JavaUtil::Random mirror = r;
  model.kmeansUpdateMeans(data.list);
  EXPECT_EQ(g[0]->mu, (std::vector<double>{0, 0}));
  const double a = mirror.nextDouble() * 8 - 4, b = mirror.nextDouble() * 8 - 4;
  const double c = mirror.nextDouble() * 8 - 4, d = mirror.nextDouble() * 8 - 4;
  EXPECT_EQ(g[1]->mu, (std::vector<double>{a, b}));
  EXPECT_EQ(g[2]->mu, (std::vector<double>{c, d}));
}

TEST(GaussianMixtureModelTest, KmeansStartSkipsOnlyPassesThatRepeatTheirFixedPoint) {
  // The start against every pass run in full by the public steps: the same
  // means, covariances, last assignments and generator state, whether the
  // passes settle early (three clusters), keep drawing (one point for two
  // components) or run out first.
  struct Case {
    const char* name;
    varcal_test::Data data;
    int components;
    int passes;
  };
  varcal_test::Data single;
  single.add({0.5, -0.5});
  Case cases[] = {{"settles", varcal_test::clusters(600, 2, 3, 5), 3, 60},
                  {"one pass", varcal_test::clusters(600, 2, 3, 5), 3, 1},
                  {"two passes", varcal_test::clusters(600, 2, 3, 5), 3, 2},
                  {"runs out", varcal_test::clusters(600, 2, 4, 9), 4, 3},
                  {"keeps drawing", std::move(single), 2, 30}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    GaussianMixtureParams p;
    p.partsize = 128;
    JavaUtil::Random r(31), mirror(31);
    GaussianMixtureModel model(c.components, 2, p, &r), full(c.components, 2, p, &mirror);
    model.initRandomModel(c.data.list, c.passes);
    std::vector<int> assigned;
    for (const Datum* datum : c.data.list)
      assigned.push_back(static_cast<int>(std::find(model.gaussians().begin(), model.gaussians().end(),
                                                    datum->assignedGaussian) -
                                          model.gaussians().begin()));
    for (varcal::BayesianMultivariateGaussian* g : full.gaussians()) g->initRandomMu(mirror);
    for (int pass = 0; pass < c.passes; ++pass) {
      full.kmeansAssign(c.data.list);
      full.kmeansUpdateMeans(c.data.list);
    }
    for (varcal::BayesianMultivariateGaussian* g : full.gaussians()) g->initRandomSigma(mirror);
    for (int k = 0; k < c.components; ++k) {
      EXPECT_EQ(model.gaussians()[k]->mu, full.gaussians()[k]->mu);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(model.gaussians()[k]->sigma(i, j), full.gaussians()[k]->sigma(i, j));
    }
    for (std::size_t j = 0; j < c.data.list.size(); ++j)
      EXPECT_EQ(full.gaussians()[assigned[j]], c.data.list[j]->assignedGaussian);
    EXPECT_EQ(r.nextLong(), mirror.nextLong());
  }
}

TEST(GaussianMixtureModelTest, FindsTheClusters) {
  // Three tight clusters, three components: each ends on one cluster with
  // about a third of the weight.
  const varcal_test::Data data = varcal_test::clusters(3000, 2, 3, 21);
  GaussianMixtureParams p;
  JavaUtil::Random r(47382911);
  GaussianMixtureModel model(3, 2, p, &r);
  model.train(data.list);
  for (double w : model.mixtureWeightLog10()) EXPECT_NEAR(w, std::log10(1.0 / 3), 0.01);
  for (const varcal::BayesianMultivariateGaussian* g : model.gaussians()) {
    EXPECT_NEAR(g->sigma(0, 0), 0.16, 0.02);
    EXPECT_NEAR(g->sigma(0, 1), 0, 0.02);
  }
}
