// GbdtPredictorTest.cpp: predictions against LightGBM's own on the models it
// wrote (raw scores, probabilities, leaf indices), and the split rules on
// hand-written trees.
#include "algo/model/gbdt/GbdtPredictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "algo/model/gbdt/GbdtModel.h"
#include "algo/model/gbdt/GbdtTestText.h"
#include "testutil/SharedTestData.h"

using gbdt::GbdtModel;
using gbdt::GbdtPredictor;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whitespace-separated numbers, one row a line.
std::vector<std::vector<double>> table(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::vector<double> row;
    for (std::string item; s >> item;) row.push_back(std::stod(item));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

std::vector<double> flatten(const std::vector<std::vector<double>>& rows) {
  std::vector<double> m;
  for (const auto& r : rows) m.insert(m.end(), r.begin(), r.end());
  return m;
}

std::int32_t leafOf(const std::string& text, std::vector<double> row) {
  GbdtPredictor p(GbdtModel::parse(text));
  std::int32_t leaf = -1;
  p.predictLeaves(row.data(), 1, &leaf);
  return leaf;
}

}  // namespace

TEST(GbdtPredictorTest, RawScoresAndProbabilitiesMatchLightGbmWithCategoricalSplits) {
  NEED_SHARED_TESTDATA();
  const std::string dir = sharedTestData("leaves/testdata/");
  GbdtModel model = GbdtModel::parse(slurp(dir + "lg_kddcup99.model"));
  ASSERT_EQ(model.numClass(), 13);
  ASSERT_EQ(model.numFeatures(), 41);
  GbdtPredictor p(model);
  const auto rows = table(dir + "kddcup99_test.tsv");
  const auto want = table(dir + "lg_kddcup99_true_predictions.txt");
  ASSERT_EQ(rows.size(), want.size());
  const std::vector<double> m = flatten(rows);
  std::vector<double> raw(rows.size() * 13), prob(rows.size() * 13);
  p.predictRaw(m.data(), rows.size(), raw.data());
  p.predictProbabilities(m.data(), rows.size(), prob.data());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    ASSERT_EQ(want[r].size(), 13u);
    double sum = 0;
    for (double w : want[r]) sum += std::exp(w);
    for (int k = 0; k < 13; ++k) {
      EXPECT_NEAR(raw[r * 13 + k], want[r][k], 1e-12 * std::max(1.0, std::fabs(want[r][k]))) << "class " << k;
      EXPECT_NEAR(prob[r * 13 + k], std::exp(want[r][k]) / sum, 1e-12) << "class " << k;
    }
  }
}

TEST(GbdtPredictorTest, LeafIndicesMatchLightGbm) {
  NEED_SHARED_TESTDATA();
  const std::string dir = sharedTestData("leaves/testdata/");
  GbdtPredictor p(GbdtModel::parse(slurp(dir + "lg_breast_cancer.txt")));
  const auto rows = table(dir + "lg_breast_cancer_data.txt");
  const auto want = table(dir + "lg_breast_cancer_data_pred_leaves.txt");
  ASSERT_EQ(rows.size(), want.size());
  ASSERT_EQ(p.numTrees(), 39);
  const std::vector<double> m = flatten(rows);
  std::vector<std::int32_t> leaves(rows.size() * p.numTrees());
  p.predictLeaves(m.data(), rows.size(), leaves.data());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (int t = 0; t < p.numTrees(); ++t)
      ASSERT_EQ(leaves[r * p.numTrees() + t], want[r][t]) << "row " << r + 1 << ", tree " << t;

  // The raw score is the sum of the leaves LightGBM chose, in tree order.
  GbdtModel model = GbdtModel::parse(slurp(dir + "lg_breast_cancer.txt"));
  std::vector<double> raw(rows.size());
  p.predictRaw(m.data(), rows.size(), raw.data());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double sum = 0;
    for (int t = 0; t < p.numTrees(); ++t) sum += model.trees()[t].leafValue.at(static_cast<int>(want[r][t]));
    EXPECT_EQ(raw[r], sum) << "row " << r + 1;
  }
}

TEST(GbdtPredictorTest, BatchesMixingRowsWithAndWithoutNaN) {
  // Plain splits of every missing type but Zero, and one tree with a Zero split.
  const std::vector<std::string> trees = {gbdtStump(0, "0.5"), gbdtStump(2, "-1"), gbdtStump(8, "0.5"),
                                          gbdtStump(10, "-1"), gbdtStump(6, "-1")};
  const std::vector<int> leafOfNaN = {0, 1, 1, 0, 0};
  GbdtPredictor p(GbdtModel::parse(gbdtModelText(trees)));
  // Rows of 0.25 and of NaN in a batch longer than the predictor's blocks.
  std::vector<double> rows;
  std::vector<bool> nan;
  for (int r = 0; r < 150; ++r) {
    nan.push_back(r % 13 == 5 || r == 70);
    rows.insert(rows.end(), {nan.back() ? kNaN : 0.25, 0});
  }
  std::vector<double> raw(150);
  p.predictRaw(rows.data(), 150, raw.data());
  for (int r = 0; r < 150; ++r) {
    double want = 0;
    for (std::size_t t = 0; t < trees.size(); ++t) {
      const int leaf = nan[r] ? leafOfNaN[t] : (t == 1 || t == 3 || t == 4 ? 1 : 0);
      want += leaf == 0 ? 10 : 20;
    }
    EXPECT_EQ(raw[r], want) << "row " << r;
  }
}

TEST(GbdtPredictorTest, NumericalSplitsByMissingTypeAndDefaultSide) {
  // decision_type: 2 = default left; 4 = missing Zero; 8 = missing NaN.
  struct Case {
    const char* what;
    int type;
    const char* threshold;
    double x;
    int leaf;  // 0 left, 1 right
  };
  const Case cases[] = {
      {"at the threshold goes left", 0, "0.5", 0.5, 0},
      {"above it goes right", 0, "0.5", 0.50000000000000011, 1},
      {"None reads NaN as 0: left of 0.5", 0, "0.5", kNaN, 0},
      {"None reads NaN as 0: right of -1", 2, "-1", kNaN, 1},
      {"None has no default side for 0", 2, "-1", 0, 1},
      {"Zero sends 0 to the default right", 4, "0.5", 0, 1},
      {"Zero sends 0 to the default left", 6, "-1", 0, 0},
      {"Zero counts NaN as zero: default right", 4, "0.5", kNaN, 1},
      {"Zero counts NaN as zero: default left", 6, "-1", kNaN, 0},
      {"Zero counts a tiny value as zero", 4, "0.5", 1e-36, 1},
      {"Zero compares other values", 4, "0.5", 0.25, 0},
      {"Zero compares negatives", 6, "-1", -2, 0},
      {"NaN sends NaN to the default right", 8, "0.5", kNaN, 1},
      {"NaN sends NaN to the default left", 10, "-1", kNaN, 0},
      {"NaN compares 0 as a number", 10, "-1", 0, 1},
      {"NaN compares 0 as a number, left", 8, "0.5", 0, 0},
      {"infinity goes right", 0, "1e300", std::numeric_limits<double>::infinity(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(leafOf(gbdtModelText({gbdtStump(c.type, c.threshold)}), {c.x, 0}), c.leaf);
  }
}

TEST(GbdtPredictorTest, CategoricalSplitsLookUpTheBitset) {
  // Categories 1, 3 and 33 go left: words 0b1010 and 0b10.
  auto tree = [](int type) {
    return "num_leaves=2\nnum_cat=1\nsplit_feature=1\nthreshold=0\ndecision_type=" + std::to_string(type) +
           "\nleft_child=-1\nright_child=-2\nleaf_value=1 2\ncat_boundaries=0 2\ncat_threshold=10 2\n"
           "shrinkage=1";
  };
  struct Case {
    double x;
    int leaf;
  };
  const Case cases[] = {{1, 0},  {3, 0},  {33, 0}, {3.7, 0}, {0, 1},    {2, 1},
                        {32, 1}, {64, 1}, {-1, 1}, {-3, 1},  {kNaN, 1}, {1e300, 1}};
  for (int type : {1, 3, 9, 11}) {  // the default side and missing type do not matter
    for (const Case& c : cases) {
      SCOPED_TRACE("decision_type " + std::to_string(type) + ", value " + std::to_string(c.x));
      EXPECT_EQ(leafOf(gbdtModelText({tree(type)}), {0, c.x}), c.leaf);
    }
  }
}

TEST(GbdtPredictorTest, DeeperTreesOneLeafTreesAndClasses) {
  // Tree 0 (class 0): f0 <= 1 ? (f1 <= 2 ? leaf 0 : leaf 2) : leaf 1.
  const std::string deep =
      "num_leaves=3\nnum_cat=0\nsplit_feature=0 1\nthreshold=1 2\ndecision_type=2 2\n"
      "left_child=1 -1\nright_child=-2 -3\nleaf_value=0.5 -1.5 2.25\nshrinkage=0.1";
  const std::string single = "num_leaves=1\nnum_cat=0\nsplit_feature=\nthreshold=\ndecision_type=\n"
                             "left_child=\nright_child=\nleaf_value=0.75\nshrinkage=1";
  for (const char* version : {"v2", "v3", "v4"}) {
    SCOPED_TRACE(version);
    GbdtPredictor p(GbdtModel::parse(gbdtModelText({deep, single, single, deep}, 2, 2, version)));
    const std::vector<double> rows = {0, 0, 0, 5, 9, 0};
    std::vector<std::int32_t> leaves(12);
    p.predictLeaves(rows.data(), 3, leaves.data());
    EXPECT_EQ(leaves, (std::vector<std::int32_t>{0, 0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1}));
    std::vector<double> raw(6), prob(6);
    p.predictRaw(rows.data(), 3, raw.data());
    // Class 0 sums trees 0 and 2, class 1 trees 1 and 3.
    EXPECT_EQ(raw, (std::vector<double>{0.5 + 0.75, 0.75 + 0.5, 2.25 + 0.75, 0.75 + 2.25, -1.5 + 0.75,
                                        0.75 - 1.5}));
    p.predictProbabilities(rows.data(), 3, prob.data());
    for (double v : prob) EXPECT_DOUBLE_EQ(v, 0.5);
  }
  // Softmax of unequal scores.
  GbdtPredictor p(GbdtModel::parse(gbdtModelText({deep, single}, 2)));
  const std::vector<double> row = {0, 0};
  std::vector<double> prob(2);
  p.predictProbabilities(row.data(), 1, prob.data());
  EXPECT_NEAR(prob[0], std::exp(0.5) / (std::exp(0.5) + std::exp(0.75)), 1e-15);
  EXPECT_NEAR(prob[1], std::exp(0.75) / (std::exp(0.5) + std::exp(0.75)), 1e-15);
}
