// GbdtTrainerTest.cpp: the boosting trainer on small generated data sets:
// it learns, the text it writes predicts what it computed while training,
// and the result does not depend on the thread count.
#include "algo/model/gbdt/GbdtTrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/model/gbdt/GbdtModel.h"
#include "algo/model/gbdt/GbdtPredictor.h"
#include "testutil/Lcg.h"
#include "testutil/TempDir.h"

using gbdt::Booster;
using gbdt::Dataset;

namespace {

struct Rows {
  std::vector<int> labels;
  std::vector<std::vector<double>> values;
};

// Four classes from two numbers, a category code and a value that is
// sometimes missing (NaN) or infinite; `noise` in 100 rows get a random label.
Rows makeRows(std::uint64_t seed, int n, int noise) {
  Lcg rng(seed);
  Rows r;
  for (int i = 0; i < n; ++i) {
    const double x = rng.next(1000) / 100.0, y = rng.next(1000) / 100.0;
    const double cat = rng.next(7);
    const int m = rng.next(10);
    const double z = m == 0 ? NAN : m == 1 ? INFINITY : rng.next(100) / 10.0;
    int label = (x > 5 ? 1 : 0) + (y > 5 ? 2 : 0);
    if (cat == 3 || cat == 5) label = 3;
    if (std::isnan(z)) label = 0;
    if (static_cast<int>(rng.next(100)) < noise) label = rng.next(4);
    r.labels.push_back(label);
    r.values.push_back({x, y, cat, z});
  }
  return r;
}

std::string csv(const Rows& r) {
  std::ostringstream out;
  for (std::size_t i = 0; i < r.labels.size(); ++i) {
    out << r.labels[i];
    for (double v : r.values[i]) out << ',' << v;
    out << '\n';
  }
  return out.str();
}

const char kDataParams[] = "header=false label_column=0 categorical_feature=2, subsample_for_bin=300000 ";

std::string params(int threads, int extraSeed = 2019) {
  return "objective=multiclass num_class=4 metric=multi_logloss,multi_error learning_rate=0.1 num_leaves=21 "
         "feature_fraction=0.75 bagging_freq=2 bagging_fraction=0.8 min_data_in_leaf=20 min_child_weight=1 "
         "reg_alpha=0.5 reg_lambda=0.07 seed=" +
         std::to_string(extraSeed) + " num_threads=" + std::to_string(threads) + " ";
}

// The metrics of a model text on a data set, as the trainer computes them.
std::vector<double> metricsOf(const std::string& text, const Rows& r) {
  gbdt::GbdtPredictor p(gbdt::GbdtModel::parse(text));
  std::vector<double> matrix;
  for (const auto& v : r.values) matrix.insert(matrix.end(), v.begin(), v.end());
  std::vector<double> prob(r.labels.size() * 4);
  p.predictProbabilities(matrix.data(), r.labels.size(), prob.data());
  double loss = 0, error = 0;
  for (std::size_t i = 0; i < r.labels.size(); ++i) {
    const double* q = &prob[i * 4];
    const int y = r.labels[i];
    loss += -std::log(std::max(q[y], 1e-15));
    bool wrong = false;
    for (int k = 0; k < 4; ++k) wrong = wrong || (k != y && q[k] >= q[y]);
    error += wrong;
  }
  return {loss / r.labels.size(), error / r.labels.size()};
}

struct Trained {
  std::string text;
  std::vector<double> valid;
};

Trained train(const TempDir& dir, const Rows& tr, const Rows& va, int threads, int iterations) {
  auto t = Dataset::fromCsv(dir.write("train.csv", csv(tr)), kDataParams, nullptr);
  auto v = Dataset::fromCsv(dir.write("valid.csv", csv(va)), kDataParams, t.get());
  Booster b(*t, params(threads));
  b.addValid(*v);
  for (int i = 0; i < iterations; ++i) b.updateOneIter();
  return {b.modelText(), b.eval(1)};
}

TEST(GbdtTrainer, LearnsAndItsTextPredictsWhatItMeasured) {
  TempDir dir;
  const Rows tr = makeRows(1, 3000, 5), va = makeRows(2, 1000, 5);
  const Trained m = train(dir, tr, va, 2, 40);
  ASSERT_EQ(m.valid.size(), 2u);
  EXPECT_LT(m.valid[1], 0.1);  // 5% label noise, about 4% of it wrong by chance
  const gbdt::GbdtModel model = gbdt::GbdtModel::parse(m.text);
  EXPECT_EQ(model.numClass(), 4);
  EXPECT_EQ(model.numTrees(), 160);
  EXPECT_EQ(model.numFeatures(), 4);
  const std::vector<double> read = metricsOf(m.text, va);
  EXPECT_DOUBLE_EQ(read[0], m.valid[0]);
  EXPECT_DOUBLE_EQ(read[1], m.valid[1]);
  // The categorical column is split as categories, written as a bitset.
  EXPECT_NE(m.text.find("cat_threshold="), std::string::npos);
}

TEST(GbdtTrainer, SameModelForAnyThreadCountAndRun) {
  TempDir dir;
  const Rows tr = makeRows(3, 5000, 20), va = makeRows(4, 800, 20);
  const std::string one = train(dir, tr, va, 1, 15).text;
  EXPECT_EQ(one, train(dir, tr, va, 8, 15).text);
  EXPECT_EQ(one, train(dir, tr, va, 3, 15).text);
}

TEST(GbdtTrainer, RollbackLeavesTheShorterModel) {
  TempDir dir;
  const Rows tr = makeRows(5, 2000, 10), va = makeRows(6, 500, 10);
  auto t = Dataset::fromCsv(dir.write("train.csv", csv(tr)), kDataParams, nullptr);
  auto v = Dataset::fromCsv(dir.write("valid.csv", csv(va)), kDataParams, t.get());
  Booster b(*t, params(2));
  b.addValid(*v);
  for (int i = 0; i < 5; ++i) b.updateOneIter();
  const std::vector<double> atTwo = train(dir, tr, va, 2, 2).valid;
  for (int i = 0; i < 3; ++i) b.rollbackOneIter();
  EXPECT_EQ(b.currentIteration(), 2);
  EXPECT_EQ(b.modelText(), train(dir, tr, va, 2, 2).text);
  EXPECT_NEAR(b.eval(1)[0], atTwo[0], 1e-12);
}

TEST(GbdtTrainer, StopsWhenNothingMoreCanBeLearned) {
  TempDir dir;
  // One label everywhere: no split gains anything.
  Rows r = makeRows(7, 200, 0);
  for (int& l : r.labels) l = 2;
  auto t = Dataset::fromCsv(dir.write("train.csv", csv(r)), kDataParams, nullptr);
  Booster b(*t, params(1));
  b.updateOneIter();
  EXPECT_TRUE(b.updateOneIter());
  EXPECT_EQ(b.currentIteration(), 1);
}

TEST(GbdtTrainer, RefusesBadDataNamingTheFile) {
  TempDir dir;
  for (const char* text : {"4,1,2\n", "-1,1,2\n", "x,1,2\n", "1,1,2\n0,1\n", "1,1,abc\n"}) {
    const std::string path = dir.write("bad.csv", text);
    try {
      Dataset::fromCsv(path, kDataParams, nullptr);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// Softmax boosting starts from equal class scores, not from the classes'
// shares: with nothing to split, 60 rows of class 0 and 40 of class 1 give the
// first trees the Newton steps from p = 0.25 (gradient 0.25 - y, hessian 0.25
// per row), times the learning rate.
TEST(GbdtTrainer, StartsFromEqualScores) {
  TempDir dir;
  std::ostringstream text;
  for (int i = 0; i < 100; ++i) text << (i < 60 ? 0 : 1) << ",1\n";
  auto t = Dataset::fromCsv(dir.write("flat.csv", text.str()), "header=false label_column=0 ", nullptr);
  Booster b(*t, "objective=multiclass num_class=4 learning_rate=0.1 reg_lambda=0 num_threads=1 ");
  b.updateOneIter();
  std::istringstream model(b.modelText());
  std::vector<double> values;
  for (std::string line; std::getline(model, line);)
    if (line.rfind("leaf_value=", 0) == 0) values.push_back(std::strtod(line.c_str() + 11, nullptr));
  const std::vector<double> expected = {0.1 * 35 / 25, 0.1 * 15 / 25, -0.1, -0.1};
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t k = 0; k < values.size(); ++k) EXPECT_NEAR(values[k], expected[k], 1e-12) << k;
}

// Grouped categories carry an extra L2 penalty (10) on their children. The
// gain of such a split is the children's scores with it against the unsplit
// leaf's score with its own penalty (0 here), not with the extra one. Five
// codes of 100 rows, codes 2-4 class 0, codes 0 and 1 class 1: from equal
// start scores each row has gradient 0.25 - y and hessian 0.25, and class 0's
// tree sends codes 2-4 (G -225, H 75) left of codes 0 and 1 (G 50, H 50).
TEST(GbdtTrainer, GroupedCategorySplitGainsOverTheLeafAsItStands) {
  TempDir dir;
  std::ostringstream text;
  for (int code = 0; code < 5; ++code)
    for (int i = 0; i < 100; ++i) text << (code >= 2 ? 0 : 1) << ',' << code << '\n';
  auto t = Dataset::fromCsv(dir.write("cat.csv", text.str()), "header=false label_column=0 categorical_feature=0, ", nullptr);
  Booster b(*t, "objective=multiclass num_class=4 learning_rate=0.1 num_leaves=2 min_data_in_leaf=20 "
                "min_child_weight=1 reg_lambda=0 num_threads=1 ");
  b.updateOneIter();
  const std::string model = b.modelText();
  const std::size_t at = model.find("split_gain=");
  ASSERT_NE(at, std::string::npos);
  const double gain = std::strtod(model.c_str() + at + 11, nullptr);
  EXPECT_NEAR(gain, 225.0 * 225 / (75 + 10) + 50.0 * 50 / (50 + 10) - 175.0 * 175 / 125, 1e-9) << model;
}

}  // namespace

// A value that fills far more than one bin's share gets a bin of its own, and
// the other values still get the whole budget of 255 bins.
TEST(GbdtTrainer, HeavyValuesLeaveTheOtherBinsInUse) {
  struct Case {
    int below, heavy, above;  // values -below .. -1, `heavy` zeros, 1 .. above
  };
  TempDir dir;
  for (const Case& c : {Case{0, 500, 500}, Case{50, 700, 250}, Case{300, 2000, 0}}) {
    std::ostringstream text;
    for (int v = -c.below; v <= c.above; ++v)
      for (int k = 0, n = v == 0 ? c.heavy : 1; k < n; ++k) text << "0," << v << '\n';
    auto d = Dataset::fromCsv(dir.write("heavy.csv", text.str()), "header=false label_column=0 ", nullptr);
    const gbdt::BinMapper& m = d->binMapper(0);
    SCOPED_TRACE(std::to_string(c.below) + " " + std::to_string(c.heavy) + " " + std::to_string(c.above));
    EXPECT_EQ(m.numBins, 255);
    if (c.below > 0) { EXPECT_NE(m.bin(-1), m.bin(0)); }
    if (c.above > 0) { EXPECT_NE(m.bin(0), m.bin(1)); }
  }
}
