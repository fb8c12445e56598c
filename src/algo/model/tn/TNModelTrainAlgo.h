// TNModelTrainAlgo.h: the TNModelTrain algorithm: reads (truth, calls) VCF
// pairs window by window, collects labelled feature rows, then trains one
// random forest per variant class, picks its cutoff and writes the model file.
#pragma once
#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/model/forest/RandomForest.h"
#include "algo/model/tn/ShuffleRandom.h"
#include "algo/model/tn/TNModelTrain.h"

class VCFCache;
class VCFHeader;

namespace model {

// Options: --param/-p (the JSON parameter file), --seed/-s (default 2046).
// The constructor reads the parameter file, opens the VCFs and draws the
// tree seeds; bad options and parameters throw std::invalid_argument, read
// failures std::runtime_error. Training happens in close(); a class without
// rows, with one label only, or without training rows after the split is
// refused with a message naming the class, before any forest is trained.
class TNModelTrainAlgo : public Algo {
 public:
  TNModelTrainAlgo(AlgoContext* context, int argc, char** argv);
  ~TNModelTrainAlgo() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  const std::vector<int>& treeSeeds() const { return treeSeeds_; }
  const TNModelTrain& model() const { return *model_; }

 private:
  class Engine;
  class Result;
  struct TrainingVcf {
    std::unique_ptr<VCFCache> reader;
    std::unique_ptr<VCFHeader> header;
    int isTruth = 0;
  };
  struct TrainedForest {
    std::unique_ptr<RandomForest> forest;
    float cutoff = 0;
    std::string modelType;
  };

  void readParams();
  void checkClass(int k) const;
  void trainModel(int k);
  void evaluateCutoffs(const RandomForest& forest, const cv::Mat& X, const cv::Mat& M, const cv::Mat& Y,
                       const std::vector<int>& rows, const std::vector<float>& cutoffs,
                       std::vector<float>& performance);
  void saveModel();

  std::string paramFile_;
  std::vector<std::string> truthFiles_, inputFiles_;
  std::string modelFile_;
  std::string tuningFile_;
  bool tuning_ = false;
  std::vector<std::string> snpFeatures_, indelFeatures_;
  ForestParams params_;
  float trainingPercentage_ = 1.0f;
  std::vector<TrainingVcf> vcfs_;
  std::vector<TrainingInput> inputs_;
  std::unique_ptr<TNModelTrain> model_;
  std::vector<TrainedForest> forests_;
  int seed_ = 2046;
  std::vector<int> treeSeeds_;
  // The shuffles of the training draw the sequence of rand() after
  // srand(1024), this job's own.
  ShuffleRandom shuffleRandom_{1024};
  // The tuning notes, held until close writes them to the tuning file
  // (opened at init), so that a failed write is seen with its cause.
  std::ostringstream tuningStream_;
  std::FILE* tuningOut_ = nullptr;
  std::atomic<int> trainedTrees_{0};
};

}  // namespace model
