// TNModelApply.h: the filtering model of the TNModelApply algorithm: a
// loaded TNModel shared by every engine, and the counts of accepted records.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/model/tn/TNModel.h"
#include "algo/model/tn/VariantModel.h"

class VCFHeader;

namespace model {

class TNModelApply : public VariantModel {
 public:
  class Result : public VariantModel::Result {
   public:
    std::int32_t positives = 0;
    std::int32_t total = 0;
    float rate = 0;
  };

  // Loads the model file against `inputs` (which must outlive the model);
  // throws as TNModel::loadModel.
  TNModelApply(const std::vector<const VCFHeader*>& inputs, const std::string& modelPath);
  ~TNModelApply() override;

  // Clones share the loaded TNModel, which is read-only.
  std::unique_ptr<VariantModel> clone() const override;
  // clone() as the engines use it, with its own type.
  std::unique_ptr<TNModelApply> cloneApply() const;
  void apply(const VCFCache::Event& event, VCFRecord& record) override;
  // apply for every event into records[i], predicting them together.
  void applyAll(const std::vector<const VCFCache::Event*>& events, std::vector<VCFRecord>& records);
  void reset() override;
  std::unique_ptr<VariantModel::Result> getResult() override;
  void mergeResult(const Shard& shard, const VariantModel::Result* result) override;
  // "Total predicted positive cases: P, out of total T records. The rate is R"
  // (R with six decimals; 0 when no record was seen).
  std::string summary() const override;

 private:
  // Adds one marked record to the run's counts.
  void count(const VCFRecord& record);
  explicit TNModelApply(std::shared_ptr<const TNModel> model);

  std::shared_ptr<const TNModel> model_;
  Result result_;
  TNModel::Scratch scratch_;
};

}  // namespace model
