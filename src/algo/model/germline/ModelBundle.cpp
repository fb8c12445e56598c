// ModelBundle.cpp: reading and writing the germline model bundle.
#include "algo/model/germline/ModelBundle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "algo/model/ModelFile.h"
#include "algo/model/gbdt/GbdtModel.h"
#include "algo/model/germline/DNAModelData.h"
#include "algo/model/germline/GermlineFeatureNames.h"
#include "base/text/FieldParse.h"

namespace model {

namespace {

// Loads, checks, builds and saves bundles as JSON objects. Both readers load the payload, require
// their keys, settle the feature lists and check the names; the apply reader then also parses the
// boosters and holds them against those lists. Packaging goes the other way: it builds a new
// object from a description, reads the booster files into it and saves it. Problems surface as
// exceptions, so a mismatched model stops the run while it loads and not at some later record.
constexpr char kInvalid[] = ": The Model File is invalid. Missing required inputs in Model Parameters File.";
// The germline boosters predict four classes per row.
constexpr int kClasses = 4;

// Tests presence only; a value of the wrong type fails later, in get. A payload that is an array
// or a plain value counts as lacking the keys, so it ends in the same message.
bool hasAll(const nlohmann::json& j, std::initializer_list<const char*> keys) {
  if (!j.is_object()) return false;
  for (const char* k : keys)
    if (!j.contains(k)) return false;
  return true;
}

std::vector<std::string> featuresOr(const nlohmann::json& bundle, const char* key,
                                    const std::vector<std::string>& fallback) {
  // A key that is there wins, even with an empty list; the fallback is for an absent key only.
  return bundle.contains(key) ? bundle.at(key).get<std::vector<std::string>>() : fallback;
}

// Every name of a feature list must be a feature this version computes:
// an unknown one would fail the run at the first record of its kind.
void checkFeatureNames(const std::string& path, const char* key, const std::vector<std::string>& features,
                       bool indel) {
  const std::vector<std::string>& known = DNAModelData::featureNames(indel);
  for (const std::string& name : features)
    if (std::find(known.begin(), known.end(), name) == known.end())
      throw std::runtime_error(path + ": \"" + key + "\" names " + quotedField(name) + ", which is no " +
                               (indel ? "INDEL" : "SNP") +
                               " feature of this version: the model file does not match the software version");
}

// A booster the bundle carries must parse, predict four classes and take
// the columns its feature list names: the predictor writes four values per
// row and reads one column per listed feature.
void checkBooster(const std::string& path, const char* kind, const std::string& text,
                  const std::vector<std::string>& features) {
  gbdt::GbdtModel booster;
  try {
    booster = gbdt::GbdtModel::parse(text);
  } catch (const std::runtime_error& e) {
    // Thrown again with the path and the kind, since the parser sees only the text and cannot say
    // which of the two boosters failed.
    throw std::runtime_error(path + ": the " + kind + " model does not parse: " + e.what());
  }
  if (booster.numClass() != kClasses)
    throw std::runtime_error(path + ": the " + kind + " model predicts " +
                             std::to_string(booster.numClass()) + " classes, not " +
                             std::to_string(kClasses));
  // The default SNP list has 71 names, so a booster trained on the 74 INDEL columns is refused
  // here.
  if (booster.numFeatures() != static_cast<int>(features.size()))
    throw std::runtime_error(path + ": the " + kind + " model takes " +
                             std::to_string(booster.numFeatures()) + " features but the bundle lists " +
                             std::to_string(features.size()));
}

// The caller supplies the failure text because the two readers word it differently. The header
// line is read but not used.
nlohmann::json loadBundleJson(const std::string& path, const std::string& failure) {
  std::string header, payload;
  if (!loadModelFile(path, header, payload)) throw std::runtime_error(failure);
  return nlohmann::json::parse(payload);
}

std::string readModelText(const std::string& algoName, const char* key, const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  bool ok = f != nullptr;
  if (ok) {
    char buffer[65536];
    // Appends the n bytes really read, as the last block is usually short: a file of 70000 bytes
    // comes as 65536 and then 4464.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    ok = !std::ferror(f);  // a directory opens, then fails to read
    std::fclose(f);
  }
  if (!ok)
    throw std::runtime_error(algoName + ": cannot read the " + key + " file " + path + ": " +
                             std::strerror(errno));
  return text;
}

}  // namespace

std::string modelFileDateLine() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions; tm_mday already starts at
  // 1.
  return "##Created on " + std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) +
         "-" + std::to_string(local.tm_mday) + " by Kestrova Inc \n";
}

std::string loadModelBundle(const std::string& algoName, const std::string& path,
                            ApplyModelBundle& out) {
  nlohmann::json bundle = loadBundleJson(path, "Failed to load the model file.");
  // Must come before the at() calls, which would otherwise throw the JSON library's own exception
  // for a missing key.
  if (!hasAll(bundle, {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"}))
    throw std::invalid_argument(algoName + kInvalid);
  std::string id = bundle.at("model_ID").get<std::string>();
  out.snpModel = bundle.at("SNP_model").get<std::string>();
  out.indelModel = bundle.at("INDEL_model").get<std::string>();
  out.snpFeatures = featuresOr(bundle, "SNP_features", defaultSnpFeatureNames());
  out.indelFeatures = featuresOr(bundle, "INDEL_features", defaultIndelFeatureNames());
  // Names are checked before boosters, because checkBooster compares the column count with these
  // lists. `out` is already filled by now, so after an exception its contents must not be used.
  checkFeatureNames(path, "SNP_features", out.snpFeatures, false);
  checkFeatureNames(path, "INDEL_features", out.indelFeatures, true);
  checkBooster(path, "SNP", out.snpModel, out.snpFeatures);
  checkBooster(path, "INDEL", out.indelModel, out.indelFeatures);
  return id;
}

std::string loadModelBundle(const std::string& algoName, const std::string& path,
                            TrainModelBundle& out, nlohmann::json& output) {
  nlohmann::json bundle = loadBundleJson(path, algoName + ": Failed to load the model file.");
  if (!hasAll(bundle, {"model_ID", "algo_name", "algo_param"}))
    throw std::invalid_argument(algoName + kInvalid);
  std::string id = bundle.at("model_ID").get<std::string>();
  // Copied as they stand. This happens before the name checks, so `output` may hold these keys
  // even when the call throws.
  for (const char* key : {"model_ID", "algo_name", "algo_param"}) output[key] = bundle.at(key);
  out.snpFeatures = featuresOr(bundle, "SNP_features", defaultSnpFeatureNames());
  out.indelFeatures = featuresOr(bundle, "INDEL_features", defaultIndelFeatureNames());
  checkFeatureNames(path, "SNP_features", out.snpFeatures, false);
  checkFeatureNames(path, "INDEL_features", out.indelFeatures, true);
  // Written only when the earlier bundle had the list. Otherwise the next bundle has none either,
  // and its reader falls back to the same defaults.
  if (bundle.contains("SNP_features")) output["SNP_features"] = out.snpFeatures;
  if (bundle.contains("INDEL_features")) output["INDEL_features"] = out.indelFeatures;
  return id;
}

nlohmann::json packageBundle(const std::string& algoName, const nlohmann::json& description) {
  // Starts from an empty object, so other keys of the description do not reach the bundle. Without
  // model paths the result lacks the boosters: the training reader accepts such a bundle, the
  // apply reader refuses it.
  nlohmann::json bundle = nlohmann::json::object();
  for (const char* key : {"model_ID", "algo_name", "algo_param"})
    bundle[key] = description.at(key).get<std::string>();
  for (const char* key : {"SNP_features", "INDEL_features"})
    if (description.contains(key)) bundle[key] = description.at(key).get<std::vector<std::string>>();
  const bool snp = description.contains("SNP_model"), indel = description.contains("INDEL_model");
  // One model without the other would be dropped without a word.
  if (snp != indel)
    throw std::invalid_argument(algoName + ": the package description has \"" +
                                (snp ? "SNP_model" : "INDEL_model") + "\" but no \"" +
                                (snp ? "INDEL_model" : "SNP_model") + "\"");
  // Testing one flag is enough, since the throw above leaves both or neither. The same key holds a
  // path in the description and the file's text in the bundle.
  if (snp) {
    for (const char* key : {"SNP_model", "INDEL_model"})
      bundle[key] = readModelText(algoName, key, description.at(key).get<std::string>());
  }
  return bundle;
}

void saveBundle(const nlohmann::json& bundle, const std::string& outputPath) {
  // dump() runs before saveModelFile is entered, and it throws on a string that is not valid
  // UTF-8; in that case no writing has begun.
  if (!saveModelFile(outputPath, modelFileDateLine(), bundle.dump()))
    throw std::runtime_error("Failed to save the model to file.");
}

void packageModel(const std::string& algoName, const nlohmann::json& description,
                  const std::string& outputPath) {
  // The bundle is complete before saving starts, so a bad description or an unreadable booster
  // file leaves the output path untouched.
  saveBundle(packageBundle(algoName, description), outputPath);
}

}  // namespace model
