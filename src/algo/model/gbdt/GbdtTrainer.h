// GbdtTrainer.h: a histogram gradient-boosting trainer for softmax
// multiclass models, taking LightGBM's parameter texts and writing LightGBM's
// model text (read back by GbdtModel). It covers what the germline filter
// trains with: leaf-wise trees bounded by num_leaves and max_depth, minimum
// leaf size and hessian, minimum gain, L1 and L2 leaf penalties, row weights,
// feature and row sampling, categorical splits, NaN as missing with a learned
// default side. Boosting starts from equal class scores; the learning rate
// is folded into the leaf values.
//
// The trained model does not depend on num_threads: every histogram and
// every sum over rows is accumulated in one fixed order, whatever thread
// computes it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gbdt {

// Parameters in LightGBM's text form, "key=value" words separated by blanks.
std::map<std::string, std::string> parseParameterText(const std::string& text);

// How a feature's values map to bins; fixed by the training data.
struct BinMapper {
  bool categorical = false;
  bool hasNaN = false;  // numerical: NaN gets its own last bin
  // Numerical: value bin i holds values <= upper[i] (the last is +inf).
  std::vector<double> upper;
  int numBins = 1;  // value bins, plus the NaN or "other" bin
  int bin(double v) const;
};

class Dataset {
 public:
  // Reads a CSV text file: no header unless "header" is "true", the label
  // in "label_column" (0 only), then the feature values (strtod: "inf",
  // "nan" read as such). "categorical_feature" lists feature indices
  // ("1,3,"). Bins come from the training file itself (at most
  // "subsample_for_bin" rows, evenly spaced) or from `reference`. Throws
  // std::runtime_error naming the file for unreadable files, rows of
  // different lengths, labels outside 0 .. numClass-1 or not whole numbers.
  static std::unique_ptr<Dataset> fromCsv(const std::string& path, const std::string& parameters,
                                          const Dataset* reference, int numClass = 4);

  std::size_t numRows() const { return labels_.size(); }
  int numFeatures() const { return static_cast<int>(mappers_.size()); }
  const BinMapper& binMapper(int feature) const { return mappers_.at(feature); }
  // One weight per row; std::runtime_error when the count differs.
  void setWeights(const std::vector<float>& weights);
  const std::string& path() const { return path_; }

 private:
  friend class Booster;
  std::string path_;
  std::vector<std::int32_t> labels_;
  std::vector<float> weights_;  // empty: all 1
  std::vector<BinMapper> mappers_;
  std::vector<std::vector<std::uint8_t>> bins_;  // per feature, per row
};

class Booster {
 public:
  // `parameters`: the booster's LightGBM parameter text. Only
  // objective multiclass (softmax) with "num_class" is trained; metric names
  // multi_logloss and multi_error are computed; other metric names are
  // listed with NaN values. std::invalid_argument
  // for a value that does not read.
  Booster(const Dataset& train, const std::string& parameters);
  ~Booster();
  Booster(const Booster&) = delete;
  Booster& operator=(const Booster&) = delete;

  // Adds a validation set (binned with the training set's mappers).
  void addValid(const Dataset& valid);
  int numClasses() const;
  const std::vector<std::string>& evalNames() const;
  // Metric values of set 0 (training) or 1.. (validation sets in order).
  std::vector<double> eval(int set) const;
  // One boosting iteration. True when no tree of the iteration could
  // split: the iteration is dropped (except the first) and nothing more can
  // be learned.
  bool updateOneIter();
  void rollbackOneIter();
  int currentIteration() const;
  // The model text of all kept iterations.
  std::string modelText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gbdt
