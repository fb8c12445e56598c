// TNModelTrain.cpp: labelling call records against the latest truth record
// of their pair and collecting their feature rows per variant class.
#include "algo/model/tn/TNModelTrain.h"

#include <cstring>
#include <stdexcept>

#include "algo/model/expr/VariantExpression.h"
#include "algo/model/tn/TNModel.h"

namespace model {

// Turns call records into rows of feature values and labels each row by comparing the call with
// the last truth record kept for its pair. The constructor compiles the expressions once and
// clones share them, while rows and remembered truth records belong to each clone. An engine calls
// reset, then addEvent in sorted order, then getResult, whose rows mergeResult appends to the
// master. A row and its label are added together, so both deques of a class keep the same length.
TNModelTrain::Result::Result() : classes(kVariantClassCount) {}

TNModelTrain::TNModelTrain(const std::vector<TrainingInput>& inputs, const std::vector<std::string>& snpFeatures,
                           const std::vector<std::string>& indelFeatures)
    : inputs_(inputs), truth_(inputs.size() / 2) {
  auto expressions = std::make_shared<Expressions>();
  for (const TrainingInput& input : inputs) {
    if (input.isTruth) {
      // A truth file takes one entry and a call file two, so pair p owns entries 3p to 3p + 2.
      // This holds only while inputs alternate truth, calls.
      expressions->push_back(nullptr);
      continue;
    }
    try {
      expressions->push_back(std::make_unique<VariantExpression>(input.header, snpFeatures));
      expressions->push_back(std::make_unique<VariantExpression>(input.header, indelFeatures));
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(input.path + ": " + unknownFieldMessage(e.what(), *input.header) +
                               ". Choose features among the fields the input declares.");
    }
  }
  expressions_ = std::move(expressions);
}

TNModelTrain::TNModelTrain(const std::vector<TrainingInput>& inputs, std::shared_ptr<const Expressions> expressions)
    : inputs_(inputs), expressions_(std::move(expressions)), truth_(inputs.size() / 2) {}

TNModelTrain::~TNModelTrain() = default;

std::unique_ptr<VariantModel> TNModelTrain::clone() const {
  // The clone starts without rows or truth records; it shares just the compiled expressions.
  return std::unique_ptr<VariantModel>(new TNModelTrain(inputs_, expressions_));
}

void TNModelTrain::addEvent(int index, const VCFCache::Event& event) {
  const char* ref = event.line + event.refOffset;
  const char* alt = event.line + event.altOffset;
  // The whole ALT column decides: "C,G" is no single-base allele.
  const int k = std::strlen(ref) == 1 && std::strlen(alt) == 1 ? 0 : 1;
  const std::size_t pair = static_cast<std::size_t>(index / 2);
  // For index 5, the calls of pair 2, an indel has k = 1 and uses entry 3 * 2 + 1 + 1 = 8. The
  // truth file of that pair, index 4, uses entry 6.
  const std::size_t entry = 3 * pair + (index % 2 == 0 ? 0 : 1 + static_cast<std::size_t>(k));
  Truth& truth = truth_[pair];
  const VariantExpression* expression = (*expressions_)[entry].get();
  // A null entry marks a truth file. Its record replaces the one before, so a call is compared
  // with a single truth record.
  if (expression == nullptr) {
    truth.mark = inputs_[static_cast<std::size_t>(index)].isTruth;
    truth.start = static_cast<std::uint32_t>(event.pos);
    truth.end = event.end;
    truth.ref = ref;
    truth.alt = alt;
    return;
  }
  expression->evaluate(event, row_);
  ClassRows& rows = result_.classes[static_cast<std::size_t>(k)];
  rows.rows.push_back(row_);
  const auto start = static_cast<std::uint32_t>(event.pos);
  // The ranges are half-open and must overlap, and both allele texts must be identical: ALT "C"
  // does not match "C,G". Before the first truth record, truth.end is 0, so nothing matches and
  // the label is 0.
  const bool matched = start < truth.end && truth.start < event.end && truth.ref == ref && truth.alt == alt;
  rows.labels.push_back(matched ? truth.mark : 0);
}

void TNModelTrain::reset() {
  for (ClassRows& c : result_.classes) {
    c.rows.clear();
    c.labels.clear();
  }
  for (Truth& t : truth_) t = Truth();
}

std::unique_ptr<VariantModel::Result> TNModelTrain::getResult() {
  auto out = std::make_unique<Result>();
  for (std::size_t k = 0; k < out->classes.size(); ++k) {
    // Swapping with the new, empty collections hands the rows over without copying them.
    std::swap(out->classes[k].rows, result_.classes[k].rows);
    std::swap(out->classes[k].labels, result_.classes[k].labels);
  }
  return out;
}

void TNModelTrain::mergeResult(const Shard&, const VariantModel::Result* result) {
  const auto* other = dynamic_cast<const Result*>(result);
  if (other == nullptr) return;
  for (std::size_t k = 0; k < result_.classes.size(); ++k) {
    ClassRows& mine = result_.classes[k];
    const ClassRows& theirs = other->classes[k];
    mine.rows.insert(mine.rows.end(), theirs.rows.begin(), theirs.rows.end());
    mine.labels.insert(mine.labels.end(), theirs.labels.begin(), theirs.labels.end());
  }
}

}  // namespace model
