// DNAModelTrain.h: the algorithm that trains the germline filter. Its
// engines turn the calls of the training VCFs into labelled feature rows
// (labels from comparison VCFs, or from the calls' INFO LABEL), split them
// into training, validation (position modulo 10 is 8 or 9) and test (the
// holdout contig) rows of SNPs and indels, and write them with their weights
// into per-shard files; the merge thread appends them to twelve data files
// named after the output; close trains an SNP and an INDEL booster and
// writes the model bundle. Without traversal (passthru) it packages a bundle
// from a parameter JSON.
#pragma once
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/Algo.h"
#include "algo/model/germline/GermlineEncoders.h"
#include "algo/model/germline/TrainingParameters.h"

class VCFCache;

namespace model {

struct DNAModelData;

// One feature row: the label, then "," and each named value ("%g"). An empty
// `names` is first filled with all the record's names. std::invalid_argument
// when the record lacks a name.
std::string formatFeatureRow(const DNAModelData& data, std::vector<std::string>& names);

// The label of a training call from its comparison record's "BD" and "GT"
// values (query = the call as the comparison saw it, truth = the truth
// sample): 0 false positive, 1 heterozygous, 2 homozygous alternate, 3 other,
// -1 not used.
int comparisonLabel(const std::string& queryBD, const std::string& truthBD, const std::string& queryGT,
                    const std::string& truthGT);

// The suffixes of the twelve data files, in file order.
extern const char* const kDataSuffixes[12];

class DNAModelTrain : public Algo {
 public:
  DNAModelTrain(AlgoContext* context, int argc, char** argv);
  ~DNAModelTrain() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

 private:
  class Engine;
  class Result;
  friend class Engine;

  void train();
  // Makes data file `i` of a writer whose files `made` holds before it: a
  // data file named after `stem` in `dir` (Algo::tempfile), a weight file
  // beside its data file, where the trainer finds it by name. Empty with errno
  // set when it cannot be made.
  static std::string makeDataFile(const std::string& dir, const std::string& stem, int i, const std::string* made);
  // A failed training leaves its data files for inspection, under names
  // that replace nothing; returns where they are.
  std::string keepDataFiles();

  std::vector<std::string> trainingPaths_, truthPaths_;
  std::vector<float> weights_;
  std::string holdout_;
  HyperParameters hyper_;
  std::string outputPath_;
  std::vector<std::unique_ptr<VCFCache>> truthCaches_, trainingCaches_;
  SnpEncoders snpEncoders_;
  IndelEncoders indelEncoders_;
  std::vector<std::int32_t> dbDeclared_;
  std::FILE* files_[12] = {};
  // Where the data files are written: the outputs themselves when only the
  // matrices are asked for, otherwise files of the run's own beside the model.
  std::string dataPaths_[12];
  std::vector<std::string> snpFeatures_, indelFeatures_;
  std::vector<std::int32_t> snpCategorical_, indelCategorical_;
  bool comparison_ = false;
  bool matricesOnly_ = false;
  // What close writes: the stencil's keys with the trained boosters, or
  // without traversal the packaged description.
  nlohmann::json bundle_ = nlohmann::json::object();
  // Calls whose comparison file has no entry at their own position.
  std::atomic<std::uint64_t> unmatched_{0};
};

// One shard's twelve data files, in file order.
class DNAModelTrain::Result : public Algo::Result {
 public:
  std::string paths[12];
};

}  // namespace model
