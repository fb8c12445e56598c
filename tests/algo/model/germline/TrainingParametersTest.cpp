// TrainingParametersTest.cpp: the hyperparameter file, the booster
// parameters built from it, and the categorical columns per model.
#include "algo/model/germline/TrainingParameters.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "algo/model/germline/GermlineFeatureNames.h"
#include "testutil/TempDir.h"

using model::boosterParameters;
using model::datasetParameters;
using model::markCategoricalFeatures;
using model::readHyperParameters;

// A JSON text goes through a file into readHyperParameters, which fills one set for SNP and one
// for INDEL, and boosterParameters turns each set into a map of strings that is looked up by key.
// The second test follows the other path, from feature names to flags to the dataset parameters.
TEST(TrainingParameters, HyperparameterFileReachesEachModelAsWritten) {
  TempDir dir;
  struct Case {
    const char* json;
    const char* key;
    const char* snp;
    const char* indel;
  };
  // Each row gives one key and the value expected for SNP and for INDEL. In the first row the
  // top-level 0.1 reaches both models, and the "INDEL" object then replaces it with 0.02 for that
  // model alone. An empty object and a JSON null both leave the defaults standing.
  const Case cases[] = {
      {R"({"learning_rate": 0.1, "INDEL": {"learning_rate": 0.02}})", "learning_rate", "0.1", "0.02"},
      {R"({"max_depth": 5})", "max_depth", "-1", "7"},  // not tunable
      {R"({"SNP": {"num_trees": 500}})", "num_trees", "500", "10000"},
      {R"({})", "num_leaves", "21", "21"},
      {"null", "reg_alpha", "0.5", "1.3"},
      {R"({"bagging_freq": "3"})", "bagging_freq", "\"3\"", "\"3\""},  // a JSON string keeps its quotes
  };
  for (const Case& c : cases) {
    const model::HyperParameters h = readHyperParameters("A", dir.write("h.json", c.json));
    EXPECT_EQ(boosterParameters(h.snp, false, 16).at(c.key), c.snp) << c.json;
    EXPECT_EQ(boosterParameters(h.indel, true, 16).at(c.key), c.indel) << c.json;
    EXPECT_EQ(boosterParameters(h.snp, false, 16).at("num_threads"), "16");
  }
  EXPECT_THROW(readHyperParameters("A", dir.write("h.json", R"({"SNP": [1, 2]})")), std::exception);
  try {
    readHyperParameters("A", "");
    // Reached only if no exception came, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    // A match at position 0 is a prefix test, so the message may go on after this text.
    EXPECT_EQ(std::string(e.what()).rfind("A: Hyperparameters are not readable: no --hyper_param file given", 0), 0u)
        << e.what();
  }
}

TEST(TrainingParameters, CategoricalColumnsAreSetPerModel) {
  const auto flags = markCategoricalFeatures({"QUAL", "AC", "MQ", "DB"});
  // One flag per name in list order: AC and DB stand at 1 and 3, which gives "1,3," with its
  // closing comma.
  EXPECT_EQ(flags, (std::vector<std::int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(datasetParameters(flags).at("categorical_feature"), "1,3,");
  // A list without categorical names leaves the entry out, whatever the
  // other model had.
  EXPECT_EQ(datasetParameters(markCategoricalFeatures({"QUAL", "MQ"})).count("categorical_feature"), 0u);
  const auto snp = markCategoricalFeatures(model::defaultSnpFeatureNames());
  EXPECT_NE(std::count(snp.begin(), snp.end(), 1), 0);
}
