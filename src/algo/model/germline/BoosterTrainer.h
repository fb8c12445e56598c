// BoosterTrainer.h: trains one germline booster from a training, a
// validation and an optional testing data file (CSV, label first, each with
// a ".weight" file beside it): every iteration's metrics are printed, the
// training stops early when the validation metrics stop improving and the
// booster keeps its best iteration. With it the helpers of the training
// algorithm: the hyperparameter check and the data-file assembly.
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gbdt {
class Booster;
class Dataset;
}  // namespace gbdt

namespace model {

// Parameter maps in name order, so that parameter texts and messages come
// out the same in every run.
using ParamMap = std::map<std::string, std::string>;

// One weight per line (strtod's leading number). std::runtime_error
// "Model Training: Error loading weights" when the file cannot be opened, and
// one naming the file and line for a blank line.
std::vector<float> readWeightFile(const std::string& path);

class BoosterTrainer {
 public:
  BoosterTrainer();
  ~BoosterTrainer();

  // Loads the data and builds the booster. The booster parameters must hold
  // "num_trees" and "early_stopping_round". All three weight files must
  // exist and hold one weight per row of their data file; an empty testing
  // file is reported ("Model Training: No holdout data for testing.") and
  // left out. Failures: std::runtime_error "Model Training: ...".
  void init(const ParamMap& booster, const ParamMap& dataset, const std::string& trainPath,
            const std::string& validPath, const std::string& testPath);
  // Runs up to num_trees iterations, stopping early, or when nothing more
  // can be learned.
  void train();
  // The model text of the kept iterations.
  std::string modelText() const;

  // One iteration's metric read-out: the best round's lines when training
  // should stop, else empty.
  std::string evaluate(int iteration);
  // Stops and rolls back to the best iteration when evaluate says so.
  bool checkEarlyStop(int iteration);

  int numIterations() const;
  // The latest metric values of set 0 (training), 1 (validation), 2 (testing).
  const std::vector<double>& lastResults(int set) const { return lastResults_.at(set); }
  const std::vector<std::string>& evalNames() const { return evalNames_; }

 private:
  std::unique_ptr<gbdt::Dataset> train_, valid_, test_;
  std::unique_ptr<gbdt::Booster> booster_;
  int numTrees_ = 0;
  int earlyStoppingRound_ = 0;
  int numClasses_ = 0;
  bool hasTestData_ = false;
  std::vector<std::string> evalNames_;
  std::vector<double> bestScore_;
  std::vector<int> bestIteration_;
  std::vector<std::string> bestRoundText_;
  std::vector<std::vector<double>> lastResults_;
};

// Each invalid tunable value is written to standard error as
// `algo` ": Invalid " key " value " value; then, if any, std::invalid_argument
// `algo` ": Please double check the hyperparameters defined in json file".
void checkHyperparameters(const std::string& algo, const ParamMap& params);

// Appends the temporary file to `out` (the file `outPath`) and deletes it.
// std::invalid_argument `algo` ": failed to open tmp file " path ": " error;
// std::runtime_error for a failed read or write.
void appendTempFile(const std::string& algo, const std::string& path, std::FILE* out, const std::string& outPath);
// Closes an assembled data file, a stream of openOutputStream;
// std::runtime_error naming it and the cause of its first failed write.
void closeDataFile(const std::string& algo, const std::string& path, std::FILE* stream);

}  // namespace model
