// TNModel.cpp: reading the model JSON and its forests, turning a VCF line
// into a record, and marking the record with the forest's verdict.
#include "algo/model/tn/TNModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "algo/model/ModelFile.h"
#include "algo/model/expr/VariantExpression.h"
#include "algo/model/forest/RandomForest.h"
#include "algo/model/tn/VariantModel.h"
#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace model {

// Scores VCF lines with one random forest per variant class and writes the verdict into the
// record. loadPayload fills each class's cutoff, feature list and forest, then compiles the
// features against every input header; this must finish before any scoring. For a line,
// parseRecord builds the record, features picks the class and evaluates its expressions, the
// forest gives a probability, and mark compares it with the cutoff. apply does this for one event,
// while applyAll gathers rows per class so that each forest predicts them in one call. Scoring
// only reads the model, and its working data belongs to the caller.
struct TNModel::ClassModel {
  RandomForest forest;
  std::vector<std::string> features;
  float cutoff = 0;
  std::string modelType;
};

namespace {

// Keeps empty pieces so that values stay at their index: "1,,2" gives three values and an empty
// text gives one empty value.
VCFRecord::Values splitValues(std::string_view text) {
  VCFRecord::Values out;
  for (;;) {
    const std::size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

// A section that is absent from the header or has no entries is listed as "(none)", so the message
// always covers both INFO and FORMAT.
std::string unknownFieldMessage(const std::string& what, const VCFHeader& header) {
  std::string text = what + "; the input declares";
  for (const char* section : {"INFO", "FORMAT"}) {
    text += std::string(section[0] == 'I' ? " INFO" : " and FORMAT") + " fields";
    const auto it = header.sections().find(section);
    if (it == header.sections().end() || it->second.empty()) {
      text += " (none)";
      continue;
    }
    const char* separator = " ";
    for (const VCFHeaderEntry& entry : it->second) {
      text += separator + entry.id;
      separator = ", ";
    }
  }
  return text;
}

// inputs_ is a reference to the caller's vector, not a copy of it. The class models are created
// empty here and loadPayload fills them in place.
TNModel::TNModel(const std::vector<const VCFHeader*>& inputs) : inputs_(inputs) {
  for (int k = 0; k < kVariantClassCount; ++k) classModels_.push_back(std::make_unique<ClassModel>());
}

// Defined here because destroying the unique_ptr members needs the full ClassModel and
// VariantExpression types, which the header only declares.
TNModel::~TNModel() = default;

const TNModel::ClassModel& TNModel::classModel(int k) const { return *classModels_[static_cast<std::size_t>(k)]; }
float TNModel::cutoff(int k) const { return classModel(k).cutoff; }
const std::vector<std::string>& TNModel::features(int k) const { return classModel(k).features; }

// "a,b," gives two pieces and an empty text none, unlike splitValues; an empty piece in the
// middle, as in "a,,b", is kept.
std::vector<std::string> TNModel::splitFeatures(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(text.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

bool TNModel::loadModel(const std::string& path) {
  std::string header, payload;
  if (!loadModelFile(path, header, payload)) throw std::runtime_error("Failed to load the model file.");
  loadPayload(payload, path);
  return true;
}

// Classes are filled in place and in order, so an exception can leave earlier classes already
// replaced. Expressions come last because they need the feature lists of all classes.
void TNModel::loadPayload(const std::string& text, const std::string& source) {
  nlohmann::json top = nlohmann::json::parse(text);
  for (int k = 0; k < kVariantClassCount; ++k) {
    ClassModel& cm = *classModels_[static_cast<std::size_t>(k)];
    // Non-const access: a missing class or member reads as null, so the
    // type error names what was expected.
    nlohmann::json& m = top["Models"][kVariantClasses[k]];
    cm.cutoff = m["cutoff"].get<float>();
    // A cutoff past the float range reads as infinite and decides every call.
    if (!std::isfinite(cm.cutoff))
      throw std::runtime_error(source + ": the " + kVariantClasses[k] + " cutoff " + m["cutoff"].dump() +
                               " is not a finite 32-bit number");
    // The model type is also the member name under which the forest text is looked up below, so
    // with the default "RF" the text is read from m["RF"].
    cm.modelType = m.is_object() && m.contains("ModelType") ? m["ModelType"].get<std::string>() : "RF";
    cm.features = splitFeatures(m.is_object() && m.contains("Features") ? m["Features"].get<std::string>()
                                                                         : top["Features"].get<std::string>());
    // A missing member reads as null here, and the error then ends in "but is null".
    const nlohmann::json& forest = m[cm.modelType];
    if (!forest.is_string()) throw std::domain_error(std::string("type must be string, but is ") + forest.type_name());
    try {
      readForestDocument(forest.get<std::string>(), cm.forest);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(source + ": the " + kVariantClasses[k] + " forest (\"Models\"." +
                               kVariantClasses[k] + "." + cm.modelType + "): " + e.what());
    }
    // A sample of another length would fail record by record in the middle
    // of the run; refuse the model at start-up instead.
    if (cm.forest.varCount() != static_cast<int>(cm.features.size()))
      throw std::runtime_error(std::string("The ") + kVariantClasses[k] + " model has " +
                               std::to_string(cm.features.size()) + " features but its forest was trained on " +
                               std::to_string(cm.forest.varCount()));
  }
  // Stored input by input, then class by class, so class k of the first input sits at index k,
  // where features() looks. The other inputs are compiled too, which makes a field missing from
  // any of them fail at load time.
  expressions_.clear();
  for (const VCFHeader* header : inputs_)
    for (int k = 0; k < kVariantClassCount; ++k) {
      try {
        expressions_.push_back(std::make_unique<VariantExpression>(header, classModels_[static_cast<std::size_t>(k)]->features));
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(unknownFieldMessage(e.what(), *header) +
                                 ". The model's features need fields this input does not declare: apply the model "
                                 "to calls of the caller it was trained on.");
      }
    }
}

// Expects the columns up to FORMAT to be terminated strings at their offsets, while the sample
// columns are still one text joined by tabs. Alleles point into that text instead of copying it.
void TNModel::parseRecord(const VCFCache::Event& event, const VCFHeader& header, VCFRecord& record) {
  record.clear();
  const char* line = event.line;
  record.chrom = line;
  record.pos = event.pos;
  record.end = static_cast<std::int32_t>(event.end);
  record.id = line + event.idOffset;
  const char* ref = line + event.refOffset;
  record.ref = Allele(ref, static_cast<std::int32_t>(std::strlen(ref)));
  record.ref.extra = 0;
  const char* alt = line + event.altOffset;
  if (std::strcmp(alt, ".") != 0) {
    // An empty entry is kept as an allele of length 0, so "A,,T" gives three. The length matters
    // because an allele's text runs on into the comma and the entries after it.
    for (const char* p = alt;;) {
      const std::size_t n = std::strcspn(p, ",");
      Allele a;
      a.bases = p;
      a.length = static_cast<std::int32_t>(n);
      record.alts.push_back(a);
      if (p[n] != ',') break;
      p += n + 1;
    }
  }
  // QUAL "." stays missing, so the line is written back as it came.
  const char* qual = line + event.qualOffset;
  record.qual = std::strcmp(qual, ".") == 0 ? std::nan("") : std::strtod(qual, nullptr);
  std::string_view filter(line + event.filterOffset);
  // These three texts leave the filter set empty, which is what lets mark() add "PASS" later.
  if (filter != "PASS" && filter != "." && !filter.empty()) {
    for (;;) {
      const std::size_t semi = filter.find(';');
      record.filters.emplace(filter.substr(0, semi));
      if (semi == std::string_view::npos) break;
      filter.remove_prefix(semi + 1);
    }
  }
  std::string_view info(line + event.infoOffset);
  while (!info.empty()) {
    const std::size_t semi = info.find(';');
    const std::string_view item = info.substr(0, semi);
    const std::size_t eq = item.find('=');
    // "AF=0.1,0.2" stores two values under AF. An item without "=", or one that ends at its "=",
    // is kept whole as a flag.
    if (eq != std::string_view::npos && eq + 1 < item.size())
      record.info[std::string(item.substr(0, eq))] = splitValues(item.substr(eq + 1));
    else if (!item.empty() && item != ".")  // "." is the empty column, no flag
      record.setInfoFlag(std::string(item), true);
    if (semi == std::string_view::npos) break;
    info.remove_prefix(semi + 1);
  }
  std::vector<std::string_view> keys;
  std::string_view format(line + event.formatOffset);
  if (!format.empty())
    for (;;) {
      const std::size_t colon = format.find(':');
      keys.push_back(format.substr(0, colon));
      if (colon == std::string_view::npos) break;
      format.remove_prefix(colon + 1);
    }
  if (keys.empty()) return;
  std::string_view columns(line + event.sampleOffset);
  // Stops at whichever runs out first, the header's samples or the columns; samples without a
  // column get no entry.
  for (std::size_t s = 0; s < header.samples.size() && !columns.empty(); ++s) {
    const std::size_t tab = columns.find('\t');
    std::string_view column = columns.substr(0, tab);
    VCFRecord::FormatMap& values = record.samples[header.samples[s]];
    // VCF lets a sample drop trailing fields: with keys GT:DP:AD, "0/1:12" stores GT and DP and
    // leaves AD absent. Fields beyond the last key are ignored.
    for (std::size_t j = 0; j < keys.size(); ++j) {
      const std::size_t colon = column.find(':');
      values[std::string(keys[j])] = splitValues(column.substr(0, colon));
      if (colon == std::string_view::npos) break;
      column.remove_prefix(colon + 1);
    }
    if (tab == std::string_view::npos) break;
    columns.remove_prefix(tab + 1);
  }
}

int TNModel::features(const VCFCache::Event& event, VCFRecord& record, std::vector<double>& values) const {
  parseRecord(event, *inputs_[0], record);
  // Only the first ALT decides: REF "A" with ALT "G,GT" is class 0, while a record without ALT is
  // class 1. This index also selects the expressions, forest and cutoff.
  const int k = record.ref.length == 1 && !record.alts.empty() && record.alts[0].length == 1 ? 0 : 1;
  // The QUAL feature reads "." as 0, as the training rows did.
  const double qual = record.qual;
  if (std::isnan(qual)) record.qual = 0;
  values.clear();
  expressions_[static_cast<std::size_t>(k)]->evaluate(record, values);
  record.qual = qual;
  return k;
}

void TNModel::mark(VCFRecord& record, int k, float prob) const {
  record.info.erase("ML_PROB");
  record.addInfo("ML_PROB", static_cast<double>(prob));
  // The cutoff itself is rejected: with a cutoff of 0.5, a probability of 0.5 gets "MLrejected".
  // An accepted record that already has filters keeps them and gets no "PASS".
  if (prob > classModel(k).cutoff) {
    if (record.filters.empty()) record.filters.insert("PASS");
  } else {
    record.filters.insert("MLrejected");
  }
}

float TNModel::apply(const VCFCache::Event& event, VCFRecord& record) const {
  std::vector<double> values;
  const int k = features(event, record, values);
  // The forest takes floats, so the features are narrowed here just as applyAll narrows them into
  // its rows.
  std::vector<float> sample(values.begin(), values.end());
  const float prob = classModel(k).forest.predictProb(sample.data(), nullptr);
  mark(record, k, prob);
  return prob;
}

// Runs in three passes: parse and collect rows per class, predict per class, then mark in event
// order. The scratch vectors are refilled on each call, so one Scratch must not serve two calls at
// once.
void TNModel::applyAll(const std::vector<const VCFCache::Event*>& events, std::vector<VCFRecord>& records,
                       Scratch& scratch) const {
  const std::size_t n = events.size();
  records.resize(n);
  scratch.classes.resize(n);
  for (int k = 0; k < kVariantClassCount; ++k) scratch.rows[k].clear();
  for (std::size_t i = 0; i < n; ++i) {
    const int k = features(*events[i], records[i], scratch.values);
    scratch.classes[i] = k;
    scratch.rows[k].insert(scratch.rows[k].end(), scratch.values.begin(), scratch.values.end());
  }
  std::size_t next[kVariantClassCount] = {};
  for (int k = 0; k < kVariantClassCount; ++k) {
    const RandomForest& forest = classModel(k).forest;
    // Loading made varCount equal the class's feature count, so the row data divides evenly: 15
    // floats at 5 features are 3 records. The max avoids dividing by zero.
    const std::size_t count = scratch.rows[k].size() / static_cast<std::size_t>(std::max(1, forest.varCount()));
    scratch.probs[k].resize(count);
    forest.predictProbs(scratch.rows[k].data(), count, scratch.probs[k].data());
  }
  // Rows were added in event order, so a cursor per class finds each result: for classes 0, 1, 0
  // the third record takes probs[0][1].
  for (std::size_t i = 0; i < n; ++i) {
    const int k = scratch.classes[i];
    mark(records[i], k, scratch.probs[k][next[k]++]);
  }
}

}  // namespace model
