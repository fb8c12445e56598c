// TrainingParameters.cpp: the germline boosters' parameter sets.
#include "algo/model/germline/TrainingParameters.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "algo/model/germline/GermlineFeatureNames.h"

namespace model {

namespace {

// Turns the user's JSON settings into the string maps the boosters train with. readHyperParameters
// gives one map per variant class, and boosterParameters lays one of them over the built-in
// values, letting only the names in this table through. On the data side, markCategoricalFeatures
// makes one flag per feature name, in the form datasetParameters turns into a column list. No
// state is kept between calls.
const char* const kTunable[] = {"early_stopping_round", "num_trees", "learning_rate", "num_leaves",
                                "feature_fraction",     "bagging_freq", "bagging_fraction"};

}  // namespace

HyperParameters readHyperParameters(const std::string& algo, const std::string& path) {
  std::ifstream in(path);
  if (path.empty())
    throw std::invalid_argument(algo +
                                ": Hyperparameters are not readable: no --hyper_param file given; give a JSON "
                                "object of training parameters, e.g. {\"num_trees\": 100} ({} keeps the defaults)");
  // errno still holds the reason from opening the stream above; a call placed in between could
  // overwrite it.
  if (!in)
    throw std::invalid_argument(algo + ": Hyperparameters are not readable: " + path + ": " + std::strerror(errno));
  const nlohmann::json doc = nlohmann::json::parse(in);
  HyperParameters out;
  if (doc.is_null()) return out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    if (key == "SNP" || key == "INDEL") continue;
    // dump() keeps JSON syntax: 100 becomes "100", while a JSON string keeps its quotes.
    out.snp[key] = out.indel[key] = it.value().dump();
  }
  // Runs after the shared members so that class values win wherever they stand in the file:
  // {"num_leaves": 31, "INDEL": {"num_leaves": 15}} gives 31 for snp and 15 for indel.
  for (auto [name, target] : {std::pair<const char*, ParamMap*>{"SNP", &out.snp}, {"INDEL", &out.indel}}) {
    if (!doc.contains(name)) continue;
    const nlohmann::json& part = doc.at(name);
    for (auto it = part.begin(); it != part.end(); ++it) (*target)[it.key()] = it.value().dump();
  }
  return out;
}

ParamMap boosterParameters(const ParamMap& user, bool indel, int numThreads) {
  ParamMap p = {{"objective", "multiclass"},
                {"num_class", "4"},
                {"boosting", "gbdt"},
                {"metric", "multi_logloss,multi_error"},
                {"num_trees", "10000"},
                {"early_stopping_round", "1000"},
                {"learning_rate", "0.05"},
                {"num_leaves", "21"},
                {"feature_fraction", "0.6"},
                {"bagging_freq", "5"},
                {"bagging_fraction", "0.8"},
                {"min_data_in_leaf", "20"},
                {"max_depth", "-1"},
                {"min_child_weight", "10"},
                {"min_split_gain", "0"},
                {"reg_alpha", "0.5"},
                {"reg_lambda", "0.07"},
                {"seed", "2019"},
                {"verbosity", "-1"},
                {"num_threads", std::to_string(numThreads)}};
  // None of these four names is tunable, so a user's value for them never replaces the override.
  if (indel) {
    p["max_depth"] = "7";
    p["min_child_weight"] = "1";
    p["reg_alpha"] = "1.3";
    p["reg_lambda"] = "3";
  }
  // Other user names are dropped silently: for indels, {"num_leaves": "63", "max_depth": "3"}
  // yields num_leaves 63 but max_depth 7.
  for (const char* name : kTunable)
    if (auto it = user.find(name); it != user.end()) p[name] = it->second;
  return p;
}

std::vector<std::int32_t> markCategoricalFeatures(const std::vector<std::string>& names) {
  const std::vector<std::string>& cats = categoricalFeatureNames();
  std::vector<std::int32_t> flags(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i)
    flags[i] = std::find(cats.begin(), cats.end(), names[i]) != cats.end() ? 1 : 0;
  return flags;
}

ParamMap datasetParameters(const std::vector<std::int32_t>& categorical) {
  ParamMap p = {{"header", "false"},
                {"label_column", "0"},
                {"verbosity", "-1"},
                {"two_round", "true"},
                {"subsample_for_bin", "300000"}};
  std::string columns;
  // Column numbers are positions in the flag vector, counted from 0: flags 1,0,1 give "0,2,".
  for (std::size_t i = 0; i < categorical.size(); ++i)
    if (categorical[i]) columns += std::to_string(i) + ",";
  // Set per model: another model's columns must not carry over.
  if (!columns.empty()) p["categorical_feature"] = columns;
  return p;
}

}  // namespace model
