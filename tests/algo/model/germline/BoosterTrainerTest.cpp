// BoosterTrainerTest.cpp: the training driver's stopping, roll-back, data
// and weight checks and messages, the hyperparameter check and the data-file
// assembly.
#include "algo/model/germline/BoosterTrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "algo/model/gbdt/GbdtModel.h"
#include "algo/model/gbdt/GbdtPredictor.h"
#include "base/files/RunFiles.h"
#include "testutil/FileText.h"
#include "testutil/Lcg.h"
#include "testutil/TempDir.h"

using model::BoosterTrainer;
using model::ParamMap;

namespace {

// Rows whose label follows the first value in `signal` of 100 cases and is
// random otherwise, so that a flexible model soon learns noise.
std::string rows(std::uint64_t seed, int n, int signal, std::string* weights = nullptr) {
  // A given seed yields the same rows each time, which the expectations on whole model texts rely
  // on. The weight below is drawn whether or not the caller asked for weights, so asking for them
  // leaves the rows unchanged.
  Lcg rng(seed);
  std::ostringstream out, w;
  for (int i = 0; i < n; ++i) {
    const int x = rng.next(100), y = rng.next(100), c = rng.next(5);
    // The first value is below 100, so x / 25 gives the classes 0 to 3: x = 74 gives class 2. With
    // signal 30, about 70 of 100 rows get a label that is drawn without looking at x.
    const int label = static_cast<int>(rng.next(100)) < signal ? x / 25 : static_cast<int>(rng.next(4));
    out << label << ',' << x << ',' << y << ',' << c << '\n';
    // Addition binds tighter than the stream operator, so this writes one weight of 1, 2 or 3 on a
    // line of its own, in row order.
    w << 1 + rng.next(3) << '\n';
  }
  if (weights) *weights = w.str();
  return out.str();
}

// Paths of the three data sets. Beside each one lies a weight file under the same path plus
// ".weight".
struct Files {
  std::string train, valid, test;
};

// The three sets use different seeds, so the validation rows are not the training rows. Each call
// of rows() overwrites `w`, so a weight file has to be written before the next set is generated.
Files writeFiles(const TempDir& dir, int signal, bool withTest = true) {
  Files f{dir.file("d.train"), dir.file("d.valid"), dir.file("d.test")};
  std::string w;
  writeFile(f.train, rows(1, 1500, signal, &w));
  writeFile(f.train + ".weight", w);
  writeFile(f.valid, rows(2, 600, signal, &w));
  writeFile(f.valid + ".weight", w);
  writeFile(f.test, withTest ? rows(3, 300, signal, &w) : "");
  writeFile(f.test + ".weight", withTest ? w : "");
  return f;
}

// Half-size learning steps, 63 leaves and leaves of two rows let the model fit the noise within
// few rounds, which the early stopping test needs. A `stopping` of 0 lets training run through all
// `trees` rounds.
ParamMap boosterParams(int trees, int stopping) {
  return {{"objective", "multiclass"},  {"num_class", "4"},       {"metric", "multi_logloss,multi_error"},
          {"num_trees", std::to_string(trees)}, {"early_stopping_round", std::to_string(stopping)},
          {"learning_rate", "0.5"},     {"num_leaves", "63"},      {"min_data_in_leaf", "2"},
          {"min_child_weight", "0.01"}, {"seed", "7"},             {"num_threads", "2"}};
}

// The categorical index counts features without the label column: x is 0, y is 1 and the code c is
// 2, although c is the fourth cell of a row.
const ParamMap kData = {{"header", "false"}, {"label_column", "0"}, {"categorical_feature", "2,"}};

// The valid multi_logloss of the kept round, as the driver printed it.
double printedBestLogloss(const std::string& err) {
  // The same metric is printed for other rounds too, so the search starts at the heading of the
  // best round. If that heading is absent, substr() throws and the test fails there. `tail` must
  // outlive `m`, which points into it.
  std::smatch m;
  const std::size_t at = err.find("Output of best iteration round");
  const std::string tail = err.substr(at);
  EXPECT_TRUE(std::regex_search(tail, m, std::regex(", valid multi_logloss : ([0-9.e-]+)")));
  return std::stod(m[1]);
}

// Recomputes the validation loss from the model text alone: the weighted mean of -log(probability
// of the true class). Probabilities 0.5 with weight 3 and 0.25 with weight 1 give (3 * 0.693 +
// 1.386) / 4 = 0.866.
double loglossOf(const std::string& text, const std::string& path) {
  gbdt::GbdtPredictor p(gbdt::GbdtModel::parse(text));
  std::vector<double> matrix, w;
  std::vector<int> labels;
  std::istringstream in(readFile(path)), win(readFile(path + ".weight"));
  for (std::string line; std::getline(in, line);) {
    // The first cell is the label, and the remaining ones go into one flat matrix, row after row,
    // as the predictor reads it.
    std::istringstream s(line);
    std::string item;
    std::getline(s, item, ',');
    labels.push_back(std::stoi(item));
    while (std::getline(s, item, ',')) matrix.push_back(std::stod(item));
  }
  for (double x; win >> x;) w.push_back(x);
  std::vector<double> prob(labels.size() * 4);
  p.predictProbabilities(matrix.data(), labels.size(), prob.data());
  double loss = 0, total = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Row i owns the four probabilities from i * 4 on. The floor of 1e-15 keeps the logarithm
    // finite when the true class gets probability 0.
    loss += -std::log(std::max(prob[i * 4 + labels[i]], 1e-15)) * w[i];
    total += w[i];
  }
  return loss / total;
}

TEST(BoosterTrainer, EarlyStopKeepsTheBestRoundAndItsModelPredictsAsPrinted) {
  TempDir dir;
  const Files f = writeFiles(dir, 30);
  BoosterTrainer t;
  testing::internal::CaptureStderr();
  t.init(boosterParams(200, 3), kData, f.train, f.valid, f.test);
  t.train();
  const std::string err = testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("Early stopping at iteration (\\d+), the best iteration round is (\\d+)")))
      << err.substr(0, 2000);
  // Both numbers are rounds counted from 0. Stopping comes three rounds after the best one, and a
  // stop below 199 shows that the limit of 200 trees did not end the training.
  const int stop = std::stoi(m[1]), best = std::stoi(m[2]);
  EXPECT_EQ(stop - best, 3);
  EXPECT_LT(stop, 199);
  // A best round of 4 would leave 5 iterations, so the three later rounds must have been taken
  // back.
  EXPECT_EQ(t.numIterations(), best + 1);
  const std::string text = t.modelText();
  EXPECT_NEAR(loglossOf(text, f.valid), printedBestLogloss(err), 1e-5);

  // The kept model is the model trained for that many rounds.
  BoosterTrainer shorter;
  testing::internal::CaptureStderr();
  // Only the number of trees and the stopping rule differ between the two runs. Equal texts
  // therefore also mean that neither setting, nor any trace of the removed rounds, ends up in the
  // model.
  shorter.init(boosterParams(best + 1, 0), kData, f.train, f.valid, f.test);
  shorter.train();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(shorter.modelText(), text);
}

TEST(BoosterTrainer, EmptyTestingFileTrainsWithoutIt) {
  TempDir dir;
  const Files f = writeFiles(dir, 80, false);
  BoosterTrainer t;
  testing::internal::CaptureStderr();
  t.init(boosterParams(3, 0), kData, f.train, f.valid, f.test);
  t.train();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Model Training: No holdout data for testing.\n"), std::string::npos);
  EXPECT_EQ(err.find(", testing "), std::string::npos);
  // Iteration 2 is the last of three, so validation output continues to the end without a testing
  // set.
  EXPECT_NE(err.find("Iteration:2, valid multi_error : "), std::string::npos);
  EXPECT_EQ(t.numIterations(), 3);

  // Its weight file is still required.
  std::filesystem::remove(f.test + ".weight");
  BoosterTrainer u;
  testing::internal::CaptureStderr();
  // The inner handler checks the message and rethrows, so that the outer macro can still check the
  // exception type.
  EXPECT_THROW(
      try { u.init(boosterParams(3, 0), kData, f.train, f.valid, f.test); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Model Training: Error loading weights");
        throw;
      },
      std::runtime_error);
  // GoogleTest allows one stderr capture at a time, so it has to be closed even when nobody reads
  // the text.
  testing::internal::GetCapturedStderr();
}

TEST(BoosterTrainer, RefusesWhatWouldTrainOnWrongData) {
  TempDir dir;
  struct Case {
    const char* what;
    // Runs after a complete set of files has been written, so a case damages just the one file it
    // is about.
    std::function<void(const Files&)> spoil;
    std::string expected;  // in the message
  };
  const std::vector<Case> cases = {
      {"blank line in a weight file", [](const Files& f) { writeFile(f.valid + ".weight", "1\n\n1\n"); }, "is empty"},
      {"fewer weights than rows", [](const Files& f) { writeFile(f.valid + ".weight", "1\n1\n"); }, ".valid.weight holds 2 weights"},
      {"label outside the classes", [](const Files& f) { writeFile(f.train, "4,1,1,1\n" + rows(1, 10, 50)); }, "d.train"},
      {"missing parameter", [](const Files&) {}, "Model Training: Hyperparameters are missing."},
  };
  for (const Case& c : cases) {
    const Files f = writeFiles(dir, 50);
    c.spoil(f);
    ParamMap p = boosterParams(3, 0);
    // The case without a parameter is recognised by its expected message. A new case whose message
    // contains "missing" would lose this parameter as well.
    if (c.expected.find("missing") != std::string::npos) p.erase("early_stopping_round");
    BoosterTrainer t;
    testing::internal::CaptureStderr();
    try {
      t.init(p, kData, f.train, f.valid, f.test);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(BoosterTrainer, UnknownMetricWithEarlyStoppingFailsAtTheFirstIteration) {
  TempDir dir;
  const Files f = writeFiles(dir, 50);
  ParamMap p = boosterParams(5, 2);
  // init() accepts the name; the error comes from train(), once early stopping needs a metric
  // value to compare.
  p["metric"] = "auc";
  BoosterTrainer t;
  testing::internal::CaptureStderr();
  t.init(p, kData, f.train, f.valid, f.test);
  try {
    t.train();
    ADD_FAILURE() << "trained";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Model Training: Evaluation metrics do not exist.");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Round 0 is still printed before the exception, and round 1 is never reached.
  EXPECT_NE(err.find("Iteration:0, valid auc"), std::string::npos);
  EXPECT_EQ(err.find("Iteration:1,"), std::string::npos);
}

TEST(CheckHyperparameters, ReportsEachInvalidValueThenThrowsOnce) {
  struct Case {
    const char* key;
    const char* value;
    bool valid;
  };
  // The cases sit on the range limits: a learning rate of 1 is accepted while 0 and 1.5 are not.
  // An early_stopping_round of 0 is refused here, although BoosterTrainer itself takes it as "no
  // early stopping".
  const Case cases[] = {{"learning_rate", "0", false},  {"learning_rate", "1.5", false}, {"learning_rate", "1", true},
                        {"num_leaves", "0", false},     {"bagging_freq", "0", true},     {"num_trees", "0x10", true},
                        {"feature_fraction", "x", false}, {"max_depth", "-5", true},     {"early_stopping_round", "0", false}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    bool threw = false;
    try {
      model::checkHyperparameters("DNAModelTrain", {{c.key, c.value}});
    } catch (const std::invalid_argument& e) {
      threw = true;
      EXPECT_STREQ(e.what(), "DNAModelTrain: Please double check the hyperparameters defined in json file");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(threw, !c.valid) << c.key << "=" << c.value;
    if (!c.valid) { EXPECT_EQ(err, std::string("DNAModelTrain: Invalid ") + c.key + " value " + c.value + "\n"); }
  }
  testing::internal::CaptureStderr();
  // Both values are reported before the single exception, with learning_rate first although
  // num_leaves is listed first.
  EXPECT_THROW(model::checkHyperparameters("A", {{"num_leaves", "0"}, {"learning_rate", "2"}}), std::invalid_argument);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "A: Invalid learning_rate value 2\nA: Invalid num_leaves value 0\n");
}

TEST(DataFiles, AppendCopiesAndRemovesTheShardFile) {
  TempDir dir;
  // The shard files are the run's own, which the append removes.
  const std::string out = dir.file("out");
  const std::string a = runFiles().makeFile({}, dir.file("a"), 0), b = runFiles().makeFile({}, dir.file("b"), 0);
  writeFile(a, "1,2\n");
  // A long run of bytes without a newline shows that the copy does not depend on line ends.
  writeFile(b, std::string(10000, 'x'));
  std::FILE* f = std::fopen(out.c_str(), "w");
  model::appendTempFile("Algo", a, f, out);
  model::appendTempFile("Algo", b, f, out);
  // Closing flushes the buffered output, so the file can be read back on the next line.
  model::closeDataFile("Algo", out, f);
  EXPECT_EQ(readFile(out), "1,2\n" + std::string(10000, 'x'));
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  // Shard `a` was removed by the first append, so using it again must fail. The failed append
  // leaves `g` open, and the test closes it.
  std::FILE* g = std::fopen(out.c_str(), "w");
  try {
    model::appendTempFile("Algo", a, g, out);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Algo: failed to open tmp file " + a + ": No such file or directory");
  }
  std::fclose(g);
}

}  // namespace
