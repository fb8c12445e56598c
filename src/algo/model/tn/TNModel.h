// TNModel.h: the trained tumor-normal filter: per variant class a random
// forest, its feature expressions and its probability cutoff, loaded from a
// model file, applied to one VCF line at a time.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/model/tn/VariantModel.h"
#include "readdata/vcf/VCFCache.h"

class VCFHeader;
class VCFRecord;

namespace model {

class RandomForest;
class VariantExpression;

// Model JSON: {"Models": {"SNP": M, "INDEL": M}, "Features": "..."} where M
// holds "cutoff" (number), "ModelType" (default "RF"), "Features" (the
// class's expressions joined by ","; default the top-level "Features") and,
// under the model type's name, the forest document text.
//
// Loading throws: std::runtime_error "Failed to load the model file." when
// the file does not open; the JSON library's errors for a payload that is
// no JSON or a member of the wrong type; std::domain_error "type must be
// string, but is <type>" for a missing forest text; std::runtime_error for a
// forest text of another layout, a forest trained on another number of
// features than the class lists, and expressions that do not compile against
// an input header (their message, then the fields the header declares:
// unknownFieldMessage). After loading the model is read-only: apply may run
// on any threads at once.
// A feature that does not compile against `header`: `what` (which names the
// key), then the INFO and FORMAT keys the header declares, so that the user
// can mend the feature list rather than the input.
std::string unknownFieldMessage(const std::string& what, const VCFHeader& header);

class TNModel {
 public:
  // `inputs` (one header per input VCF; the first gives the sample names)
  // must outlive the model.
  explicit TNModel(const std::vector<const VCFHeader*>& inputs);
  ~TNModel();
  TNModel(const TNModel&) = delete;
  TNModel& operator=(const TNModel&) = delete;

  // Throws std::runtime_error "Failed to load the model file." (the codec
  // has said why on stderr), the JSON library's own errors for a payload
  // that is no JSON or has a member of another type, std::domain_error for a
  // forest member that is no text, and std::runtime_error naming the file,
  // the class and the place for a cutoff that is not finite or a forest
  // document that is damaged or does not fit the class's features.
  bool loadModel(const std::string& path);
  // The same from the model JSON text itself; `source` names it in messages.
  void loadPayload(const std::string& json, const std::string& source = "the model");

  // Fills `record` from `event` (parseRecord), computes the class's features
  // and forest probability, sets INFO ML_PROB (replacing any input value)
  // and FILTER: "PASS" for an accepted record without filters, "MLrejected"
  // added to a record at or below the cutoff. The record borrows the event's
  // text. Returns the probability.
  float apply(const VCFCache::Event& event, VCFRecord& record) const;
  // The per-thread working space of applyAll.
  struct Scratch {
    std::vector<int> classes;       // per record
    std::vector<double> values;     // one record's features
    std::vector<float> rows[kVariantClassCount];   // per class, its records' features
    std::vector<float> probs[kVariantClassCount];  // per class, its records' probabilities
  };
  // apply for every event into records[i] (resized to the events), with
  // each class's forest predicting its records together.
  void applyAll(const std::vector<const VCFCache::Event*>& events, std::vector<VCFRecord>& records,
                Scratch& scratch) const;
  // apply's steps: the record and its class's features, returning the class
  // (0 SNP, 1 INDEL); then ML_PROB and FILTER from the probability.
  int features(const VCFCache::Event& event, VCFRecord& record, std::vector<double>& values) const;
  void mark(VCFRecord& record, int k, float prob) const;

  // One line as a record: QUAL "." stays missing (NaN), FILTER "PASS" or "."
  // gives no filter, INFO and FORMAT values are split at ",", FORMAT values
  // are stored for the header's samples in column order ("." kept).
  static void parseRecord(const VCFCache::Event& event, const VCFHeader& header, VCFRecord& record);
  // A "Features" text as expressions: pieces between commas, a trailing
  // comma adding nothing.
  static std::vector<std::string> splitFeatures(const std::string& text);

  struct ClassModel;
  const ClassModel& classModel(int k) const;
  float cutoff(int k) const;
  const std::vector<std::string>& features(int k) const;

 private:
  const std::vector<const VCFHeader*>& inputs_;
  std::vector<std::unique_ptr<VariantExpression>> expressions_;
  std::vector<std::unique_ptr<ClassModel>> classModels_;
};

}  // namespace model
