// TNModelApply.cpp: marking records through the shared TNModel and counting
// those it accepts.
#include "algo/model/tn/TNModelApply.h"

#include <cstdio>

#include "algo/model/tn/TNModel.h"
#include "readdata/vcf/VCFRecord.h"

namespace model {

// Marks records through a shared, read-only TNModel and keeps running counts of accepted and total
// records. Clones share the loaded model but count for themselves, and mergeResult adds their
// results together and computes the rate. The model is stored only once loading has succeeded.
TNModelApply::TNModelApply(const std::vector<const VCFHeader*>& inputs, const std::string& modelPath) {
  auto model = std::make_shared<TNModel>(inputs);
  model->loadModel(modelPath);
  model_ = std::move(model);
}

TNModelApply::TNModelApply(std::shared_ptr<const TNModel> model) : model_(std::move(model)) {}

TNModelApply::~TNModelApply() = default;

std::unique_ptr<VariantModel> TNModelApply::clone() const { return cloneApply(); }

std::unique_ptr<TNModelApply> TNModelApply::cloneApply() const {
  return std::unique_ptr<TNModelApply>(new TNModelApply(model_));
}

void TNModelApply::apply(const VCFCache::Event& event, VCFRecord& record) {
  model_->apply(event, record);
  count(record);
}

void TNModelApply::applyAll(const std::vector<const VCFCache::Event*>& events, std::vector<VCFRecord>& records) {
  model_->applyAll(events, records, scratch_);
  for (std::size_t i = 0; i < events.size(); ++i) count(records[i]);
}

// Judges by the filter, not the probability, so a record that arrived with "MLrejected" is not
// counted as positive. The rate is left alone until mergeResult.
void TNModelApply::count(const VCFRecord& record) {
  ++result_.total;
  if (record.filters.count("MLrejected") == 0) ++result_.positives;
}

void TNModelApply::reset() { result_ = Result(); }

std::unique_ptr<VariantModel::Result> TNModelApply::getResult() {
  auto out = std::make_unique<Result>();
  out->positives = result_.positives;
  out->total = result_.total;
  out->rate = result_.rate;
  return out;
}

// A null result or one of another type is ignored. The rate comes from the summed counts, not from
// averaging rates: 3 of 4 merged with 1 of 6 gives 4 / 10 = 0.4.
void TNModelApply::mergeResult(const Shard&, const VariantModel::Result* result) {
  const auto* r = dynamic_cast<const Result*>(result);
  if (r == nullptr) return;
  result_.positives += r->positives;
  result_.total += r->total;
  // No record: a rate of 0 rather than the NaN of 0 / 0.
  result_.rate = result_.total ? static_cast<float>(static_cast<double>(result_.positives) / result_.total) : 0.f;
}

std::string TNModelApply::summary() const {
  char text[160];
  std::snprintf(text, sizeof text, "Total predicted positive cases: %d, out of total %d records. The rate is %f",
                result_.positives, result_.total, static_cast<double>(result_.rate));
  return text;
}

}  // namespace model
