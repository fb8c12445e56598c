// RandomForest.h: a random forest of CART classification trees on ordered
// features, with surrogate splits for missing values, out-of-bag error and
// Gini variable importance, stored as an OpenCV file-storage node.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class Mat;
class FileStorage;
class FileNode;
}  // namespace cv

namespace model {

struct ForestParams {
  int maxDepth = 15;
  int minSampleCount = 5;  // a node with less bootstrap weight is a leaf
  float regressionAccuracy = 0;  // kept in the document; classification ignores it
  bool useSurrogates = true;
  int maxCategories = 10;  // kept in the document; every feature is ordered
  bool calcVarImportance = true;
  int nactiveVars = 0;  // variables drawn per node; 0 or less: ceil(sqrt(F))
  int maxTrees = 100;
  float forestAccuracy = 0.0005f;  // kept in the document; training stops by count
};

// A training set prepared once: the rows' classes, their missing flags and
// every variable's rows in value order. Forests trained on it, several at a
// time on any threads, share that work instead of each sorting the columns
// again. X: N x F CV_32F (NaN allowed); Y: N x 1 CV_32F class labels;
// missing: N x F CV_8U (nonzero: missing) or empty; NaN counts as missing
// too. X's data is referenced, not copied: it must stay unchanged while the
// set lives.
class ForestTrainingSet {
 public:
  ForestTrainingSet(const cv::Mat& X, const cv::Mat& Y, const cv::Mat& missing);
  ~ForestTrainingSet();
  ForestTrainingSet(const ForestTrainingSet&) = delete;
  ForestTrainingSet& operator=(const ForestTrainingSet&) = delete;

 private:
  friend class RandomForest;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Trees are grown one after another from the calling thread's OpenCV
// generator (cv::theRNG, seeded by the caller with cv::setRNGSeed), so a
// forest depends only on its data, parameters and seed. After training or
// reading, a forest is read-only: predictProb may run on any threads at once.
class RandomForest {
 public:
  RandomForest();
  ~RandomForest();
  RandomForest(const RandomForest&) = delete;
  RandomForest& operator=(const RandomForest&) = delete;

  // X: N x F CV_32F (NaN allowed); Y: N x 1 CV_32F class labels; varType:
  // (F + 1) x 1 CV_8U, 0 for every feature and 1 for the response; missing:
  // N x F CV_8U (nonzero: missing) or empty. NaN counts as missing too.
  // False when there is no row to train on. Replaces any earlier forest.
  bool train(const cv::Mat& X, const cv::Mat& Y, const cv::Mat& varType, const cv::Mat& missing,
             const ForestParams& params);
  // The same forest as train(X, Y, varType, missing, params) from the set's rows.
  bool train(const ForestTrainingSet& rows, const ForestParams& params);

  // The share of trees whose leaf votes for label 1. `missing` (1 x F CV_8U
  // or empty) marks values to ignore; NaN values are ignored as well, since a
  // comparison with NaN would send them one way by accident.
  float predictProb(const cv::Mat& sample, const cv::Mat& missing) const;
  float predictProb(const float* values, const std::uint8_t* missing) const;
  // predictProb(rows + r * varCount(), nullptr) into out[r] for `count`
  // row-major rows, several rows at a time.
  void predictProbs(const float* rows, std::size_t count, float* out) const;

  // Writes the forest as a map of type "opencv-ml-random-trees" under
  // `name`: training parameters, "var_type", "trees" (each a map whose
  // "nodes" list holds, in pre-order, maps with "depth", "value" and, for a
  // split, "default_dir" and "splits": the primary split, then surrogates),
  // "oob_error", "ntrees" and "var_importance".
  void write(cv::FileStorage& fs, const std::string& name) const;
  // Reads what write wrote; std::runtime_error on a node of another layout.
  void read(const cv::FileNode& node);

  int treeCount() const;
  int varCount() const;
  float oobError() const;
  const std::vector<float>& varImportance() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The forest as the text of a YAML file storage holding it under "my_model".
std::string writeForestDocument(const RandomForest& forest);
// Reads the "my_model" node of such a text; std::runtime_error when absent.
void readForestDocument(const std::string& text, RandomForest& forest);

}  // namespace model
