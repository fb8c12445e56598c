// TNModelTrain.h: the training collector of the tumor-normal filter: call
// records of (truth, calls) VCF pairs become feature rows, labelled by the
// latest truth record of their pair, one collection per variant class.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/model/tn/VariantModel.h"

class VCFHeader;

namespace model {

class VariantExpression;

// One input VCF as the collector sees it. Inputs come in pairs: element 2i
// is the i-th truth file (isTruth 1), element 2i + 1 its file of calls.
struct TrainingInput {
  const VCFHeader* header = nullptr;
  int isTruth = 0;
  std::string path;  // for messages
};

// The master is built by the algorithm (the constructor compiles the SNP and
// INDEL expressions against every call file's header, throwing
// std::runtime_error with the file, the expression's message and the fields
// the file declares); each engine feeds a clone. Records
// must come per pair sorted by start, end and input index, so that a truth
// record is handed over before the calls it confirms.
class TNModelTrain : public VariantModel {
 public:
  struct ClassRows {
    std::deque<std::vector<double>> rows;  // one value per expression; NaN: missing
    std::deque<std::int32_t> labels;       // 1: the call matched the truth record
  };
  class Result : public VariantModel::Result {
   public:
    Result();
    std::vector<ClassRows> classes;  // per variant class
  };

  // `inputs` must outlive the model and its clones.
  TNModelTrain(const std::vector<TrainingInput>& inputs, const std::vector<std::string>& snpFeatures,
               const std::vector<std::string>& indelFeatures);
  ~TNModelTrain() override;

  std::unique_ptr<VariantModel> clone() const override;
  void addEvent(int index, const VCFCache::Event& event) override;
  // Empties the collections and forgets the truth records seen: a shard's
  // labels never depend on the shard the engine ran before.
  void reset() override;
  // Hands over the collections (the model keeps empty ones); never null.
  std::unique_ptr<VariantModel::Result> getResult() override;
  // Appends a shard's rows and labels, class by class.
  void mergeResult(const Shard& shard, const VariantModel::Result* result) override;

  const Result& result() const { return result_; }

 private:
  struct Truth {
    std::int32_t mark = 0;
    std::uint32_t start = 0, end = 0;
    std::string ref, alt;
  };
  using Expressions = std::vector<std::unique_ptr<VariantExpression>>;

  TNModelTrain(const std::vector<TrainingInput>& inputs, std::shared_ptr<const Expressions> expressions);

  const std::vector<TrainingInput>& inputs_;
  // Per input i: entry 3 * (i / 2) is null (truth), then SNP and INDEL.
  std::shared_ptr<const Expressions> expressions_;
  std::vector<Truth> truth_;  // per pair
  Result result_;
  std::vector<double> row_;
};

}  // namespace model
