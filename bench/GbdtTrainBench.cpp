// GbdtTrainBench.cpp: the germline booster trainer on DNAModelTrain's data
// files (--out_mat true), with the built-in parameters of one model, so that
// its metrics and time can be set beside xgboost's (bench/xgb_compare.py):
//   GbdtTrainBench STEM SNP|INDEL THREADS [name=value ...]
// Reads STEM.KIND.train, .valid and .test (each with its .weight file); the
// name=value words replace booster parameters; model_out=PATH writes the
// kept model text there. The driver prints every
// iteration's metrics to standard error; the last line on standard output
// gives the kept iterations and the training seconds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "algo/model/germline/BoosterTrainer.h"
#include "algo/model/germline/GermlineFeatureNames.h"
#include "algo/model/germline/TrainingParameters.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s STEM SNP|INDEL THREADS [name=value ...]\n", argv[0]);
    return 2;
  }
  const std::string stem = argv[1], kind = argv[2];
  const bool indel = kind == "INDEL";
  model::ParamMap booster = model::boosterParameters({}, indel, std::stoi(argv[3]));
  std::string modelOut;
  for (int i = 4; i < argc; ++i) {
    const std::string word = argv[i];
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    if (word.substr(0, eq) == "model_out")
      modelOut = word.substr(eq + 1);
    else
      booster[word.substr(0, eq)] = word.substr(eq + 1);
  }
  const model::ParamMap dataset = model::datasetParameters(model::markCategoricalFeatures(
      indel ? model::defaultIndelFeatureNames() : model::defaultSnpFeatureNames()));
  const std::string base = stem + "." + kind;
  try {
    model::BoosterTrainer trainer;
    const auto t0 = std::chrono::steady_clock::now();
    trainer.init(booster, dataset, base + ".train", base + ".valid", base + ".test");
    const auto t1 = std::chrono::steady_clock::now();
    trainer.train();
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("%s: kept %d iterations, loading %.3f s, training %.3f s\n", kind.c_str(), trainer.numIterations(),
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
    if (!modelOut.empty()) std::ofstream(modelOut) << trainer.modelText();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
