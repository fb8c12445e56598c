// BoosterTrainer.cpp: the training driver around the own boosting trainer.
#include "algo/model/germline/BoosterTrainer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "algo/model/gbdt/GbdtTrainer.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/text/TextParsers.h"

namespace model {

namespace {

// Early stopping ranks these metrics; smaller is better for both.
double metricSign(const std::string& name) {
  // Both known metrics are errors, so negating them turns a smaller error into a larger score: a
  // log loss of 0.42 becomes -0.42 and beats -0.45. A name outside this pair throws, since its
  // direction is unknown.
  if (name == "multi_error" || name == "multi_logloss") return -1.0;
  throw std::runtime_error("Model Training: Evaluation metrics do not exist.");
}

std::string parameterText(const ParamMap& params) {
  // Joins the map as "key=value " pairs in key order, for instance "num_leaves=31 num_trees=100 ",
  // with a space left after the last pair.
  std::string text;
  for (const auto& [key, value] : params) text += key + "=" + value + " ";
  return text;
}

// The integer value of a required parameter, as std::stoi reads it.
int intParam(const ParamMap& params, const char* key) { return std::stoi(params.at(key)); }

// Loads one data file with its weights. A non-null reference is handed on to the parser, which is
// how init ties validation and testing data to the training set. The two failure texts let the
// same steps report which of the sets went wrong.
std::unique_ptr<gbdt::Dataset> loadData(const std::string& path, const std::string& params,
                                        const gbdt::Dataset* reference, const char* importFailure,
                                        const char* weightFailure, int numClass) {
  std::unique_ptr<gbdt::Dataset> data;
  try {
    // The data file is this run's own output, read back under the name it is
    // written as until the run succeeds.
    data = gbdt::Dataset::fromCsv(runFiles().nameOf(path), params, reference, numClass);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(importFailure) + " " + e.what());
  }
  // The plain path is extended here, because readWeightFile does its own translation through
  // runFiles().
  const std::string weightPath = path + ".weight";
  std::vector<float> weights = readWeightFile(weightPath);
  // Weights are matched to rows by position alone, so a differing count is refused before any
  // weight is set.
  if (weights.size() != data->numRows())
    throw std::runtime_error(std::string(weightFailure) + " " + weightPath + " holds " +
                             std::to_string(weights.size()) + " weights for " + std::to_string(data->numRows()) +
                             " rows of " + path);
  data->setWeights(weights);
  return data;
}

std::string metricLine(int it, const char* set, const std::string& name, double value) {
  std::ostringstream line;
  // The stream keeps its default precision of six significant digits, so 0.123456789 prints as
  // 0.123457. Early stopping compares the unrounded values, and two rounds that print alike can
  // still rank differently.
  line << "Iteration:" << it << ", " << set << " " << name << " : " << value;
  return line.str();
}

}  // namespace

std::vector<float> readWeightFile(const std::string& path) {
  std::ifstream in(runFiles().nameOf(path));
  if (!in) throw std::runtime_error("Model Training: Error loading weights");
  std::vector<float> weights;
  std::string line;
  // Numbering starts at 1 for the error message. A newline at the end of the last weight does not
  // produce an extra empty line, so a normally terminated file passes the blank-line check.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    // A blank line would shift every later weight onto another row.
    if (line.empty())
      throw std::runtime_error("Model Training: Error loading weights: " + path + " line " + std::to_string(number) +
                               " is empty");
    weights.push_back(static_cast<float>(std::strtod(line.c_str(), nullptr)));
  }
  return weights;
}

BoosterTrainer::BoosterTrainer() = default;
// Defined here rather than in the header, where Booster and Dataset are only forward declared:
// unique_ptr needs the complete types to delete them.
BoosterTrainer::~BoosterTrainer() = default;

void BoosterTrainer::init(const ParamMap& booster, const ParamMap& dataset, const std::string& trainPath,
                          const std::string& validPath, const std::string& testPath) {
  const std::string boosterText = parameterText(booster);
  const std::string datasetText = parameterText(dataset);
  // Checked before any file is read, so that the lookups in intParam cannot fail on a missing key.
  if (!booster.count("num_trees") || !booster.count("early_stopping_round"))
    throw std::runtime_error("Model Training: Hyperparameters are missing.");
  // All three weight files must be there, the testing one too.
  for (const std::string* p : {&trainPath, &testPath, &validPath}) readWeightFile(*p + ".weight");
  numTrees_ = intParam(booster, "num_trees");
  earlyStoppingRound_ = intParam(booster, "early_stopping_round");
  // The class count is optional and falls back to 4. The same number is given to all the data sets
  // that are loaded.
  const int numClass = booster.count("num_class") ? std::stoi(booster.at("num_class")) : 4;
  hasTestData_ = true;
  {
    // Peeking one character tells an empty file from one with content without parsing it. A file
    // that cannot be opened is treated the same way: training goes on without a testing set.
    std::ifstream test(runFiles().nameOf(testPath));
    if (!test || test.peek() == std::ifstream::traits_type::eof()) {
      hasTestData_ = false;
      std::cerr << "Model Training: No holdout data for testing." << std::endl;
    }
  }
  // The training set comes first because the other sets are read against it, and the booster is
  // built on it.
  train_ = loadData(trainPath, datasetText, nullptr, "Model Training: Import training data.",
                    "Model Training: Setting weights for training", numClass);
  valid_ = loadData(validPath, datasetText, train_.get(), "Model Training: Import validation data.",
                    "Model Training: Setting weights for validation data", numClass);
  try {
    booster_ = std::make_unique<gbdt::Booster>(*train_, boosterText);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Model Training: Model Initialization. ") + e.what());
  }
  // The order of the addValid calls fixes the set numbers that evaluate reads: 0 is training, 1
  // validation and 2 testing. Swapping them would make early stopping follow the testing data.
  booster_->addValid(*valid_);
  if (hasTestData_) {
    test_ = loadData(testPath, datasetText, train_.get(), "Model Training: Import testing data.",
                     "Model Training: Setting weights for testing", numClass);
    booster_->addValid(*test_);
  }
  numClasses_ = booster_->numClasses();
  evalNames_ = booster_->evalNames();
  const std::size_t n = evalNames_.size();
  // Scores are negated errors, so minus infinity lets the first finite value of each metric become
  // its best.
  bestScore_.assign(n, -std::numeric_limits<double>::infinity());
  bestIteration_.assign(n, 0);
  bestRoundText_.assign(n, "");
  // Three slots are made even without testing data; slot 2 then stays at zeros.
  lastResults_.assign(3, std::vector<double>(n, 0.0));
}

// Reads the sets in turn, prints their metrics and tracks the best validation round per metric.
// The first metric that has gone earlyStoppingRound_ iterations without a better score supplies
// the returned text; training and testing values have no say in it.
std::string BoosterTrainer::evaluate(int it) {
  std::string roundText, result;
  const bool stopping = earlyStoppingRound_ > 0;
  auto read = [&](int set, const char* failure) {
    try {
      lastResults_[set] = booster_->eval(set);
    } catch (const std::exception&) {
      throw std::runtime_error(failure);
    }
  };
  // Lines go to standard error in either case, but are collected only when early stopping is on,
  // as nothing else uses them.
  auto report = [&](const std::string& line) {
    std::fprintf(stderr, "Training: %s \n", line.c_str());
    if (stopping) roundText += line + "\n";
  };
  read(0, "Model Training: Get evaluation result.");
  for (std::size_t i = 0; i < evalNames_.size(); ++i) report(metricLine(it, "training", evalNames_[i], lastResults_[0][i]));
  read(1, "Model Training: Get evaluation result for validation.");
  for (std::size_t i = 0; i < evalNames_.size(); ++i) {
    report(metricLine(it, "valid", evalNames_[i], lastResults_[1][i]));
    // Once a metric has asked for a stop, the later ones are still reported but no longer ranked,
    // so the first metric in evalNames_ order decides.
    if (!stopping || !result.empty()) continue;
    const double score = metricSign(evalNames_[i]) * lastResults_[1][i];
    // Strictly greater: a tie does not count as progress and leaves the earlier round as the best.
    if (score > bestScore_[i]) {
      bestScore_[i] = score;
      bestIteration_[i] = it;
      // Keeps the text gathered so far: the training lines and the validation lines up to this
      // metric. The testing lines are reported after this loop and are not part of it.
      bestRoundText_[i] = roundText;
    } else if (it - bestIteration_[i] >= earlyStoppingRound_) {
      result = bestRoundText_[i];
    }
  }
  if (hasTestData_) {
    read(2, "Model Training: Get evaluation result.");
    for (std::size_t i = 0; i < evalNames_.size(); ++i) report(metricLine(it, "testing", evalNames_[i], lastResults_[2][i]));
  }
  return result;
}

bool BoosterTrainer::checkEarlyStop(int it) {
  const std::string text = evaluate(it);
  if (text.empty()) return false;
  std::fprintf(stderr, "Early stopping at iteration %d, the best iteration round is %d \n", it,
               it - earlyStoppingRound_);
  std::fprintf(stderr, "Output of best iteration round:\n %s \n", text.c_str());
  // The check runs after each normal update, so the stop comes exactly earlyStoppingRound_
  // iterations after the best one. With a limit of 5 and the best at iteration 12, iteration 17
  // stops, and five rollbacks remove 13 to 17.
  for (int i = 0; i < earlyStoppingRound_; ++i) booster_->rollbackOneIter();
  return true;
}

void BoosterTrainer::train() {
  // Taken once before the loop, so the seconds printed below are the total so far and not the time
  // of one iteration.
  const auto start = std::chrono::steady_clock::now();
  if (numTrees_ <= 0) return;
  // The end test sits at the bottom because iterations count from 0: with num_trees at 100 the
  // last one is 99. An iteration that reports no further progress skips evaluate, so its metrics
  // are not printed.
  for (int it = 0;; ++it) {
    bool finished;
    try {
      finished = booster_->updateOneIter();
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Model Training: Error updating. ") + e.what());
    }
    // Nothing more can be learned: stop rather than run on to num_trees.
    if (finished)
      std::fprintf(stderr, "Training: no further progress at iteration %d \n", it);
    else
      finished = checkEarlyStop(it);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "Training: %f seconds elapsed, finished iteration %d \n", seconds, it);
    if (it + 1 >= numTrees_ || finished) break;
  }
}

// Needs a successful init first, whereas numIterations answers 0 while there is no booster.
std::string BoosterTrainer::modelText() const { return booster_->modelText(); }
int BoosterTrainer::numIterations() const { return booster_ ? booster_->currentIteration() : 0; }

void checkHyperparameters(const std::string& algo, const ParamMap& params) {
  // Collected over the whole map, so that one run reports all the bad values before the exception.
  bool ok = true;
  for (const auto& [key, value] : params) {
    bool valid = true;
    const char* text = value.c_str();
    // The parsers need somewhere to put their result; only their verdict is used, and zero means
    // success. Zero itself is refused for a learning rate or fraction by the extra d > 0 test.
    std::int32_t i = 0;
    double d = 0;
    if (key == "num_trees" || key == "num_leaves" || key == "early_stopping_round")
      valid = parseIntInRange(text, 1, INT32_MAX, i) == 0;
    else if (key == "bagging_freq")
      valid = parseIntInRange(text, 0, INT32_MAX, i) == 0;
    else if (key == "learning_rate" || key == "feature_fraction" || key == "bagging_fraction")
      valid = parseDoubleInRange(text, 0, 1, d) == 0 && d > 0;
    else
      continue;
    if (!valid) {
      std::cerr << algo << ": Invalid " << key << " value " << value << std::endl;
      ok = false;
    }
  }
  if (!ok) throw std::invalid_argument(algo + ": Please double check the hyperparameters defined in json file");
}

void appendTempFile(const std::string& algo, const std::string& path, std::FILE* out, const std::string& outPath) {
  const AppendFailure failure = appendFile(path, out);
  // A failed write names the file written, a failed read the part.
  switch (failure.kind) {
    case AppendFailure::kOpen:
      throw std::invalid_argument(algo + ": failed to open tmp file " + path + ": " + std::strerror(failure.error));
    case AppendFailure::kWrite:
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", algo.c_str(),
                                                  outPath.c_str(), std::strerror(failure.error)));
    case AppendFailure::kRead:
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", algo.c_str(), path.c_str(),
                                                  std::strerror(failure.error)));
    case AppendFailure::kNone:
      break;
  }
  // Reached only when the append succeeded; after a failure the part stays on disk.
  runFiles().removeOwnFile(path);
}

void closeDataFile(const std::string& algo, const std::string& path, std::FILE* stream) {
  // Buffered data may not reach the disk until the close, so its result is checked: a nonzero
  // value is the error number put into the message.
  if (const int error = closeOutputStream(stream))
    throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", algo.c_str(), path.c_str(),
                                                std::strerror(error)));
}

}  // namespace model
