// ModelBundle.h: the germline model bundle, one JSON object in a model file
// (algo/model/ModelFile.h): the model's identity ("model_ID"), the caller it
// belongs to ("algo_name") with its options ("algo_param"), the SNP and
// INDEL booster texts ("SNP_model", "INDEL_model", LightGBM's model text)
// and their feature lists ("SNP_features", "INDEL_features", the defaults of
// GermlineFeatureNames.h when absent). Readers ignore other keys.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace model {

// What the apply algorithm takes from a bundle.
struct ApplyModelBundle {
  std::string snpModel, indelModel;  // booster texts
  std::vector<std::string> snpFeatures, indelFeatures;
};

// What the training algorithm takes from an earlier bundle.
struct TrainModelBundle {
  std::vector<std::string> snpFeatures, indelFeatures;
};

// The apply algorithm's reader: returns "model_ID" and fills `out`. Throws
// std::runtime_error "Failed to load the model file." when the file cannot
// be read or opened (the cause is printed); std::invalid_argument
// `algoName` + ": The Model File is invalid. Missing required inputs in
// Model Parameters File." unless "model_ID", "algo_name", "algo_param",
// "SNP_model" and "INDEL_model" are all there; the JSON library's exceptions
// for a payload that is not JSON or a value of the wrong type; and
// std::runtime_error naming the file and the model (SNP or INDEL) when a
// booster text does not parse, is not a 4-class model or takes another
// number of features than its list names.
std::string loadModelBundle(const std::string& algoName, const std::string& path,
                            ApplyModelBundle& out);

// The training algorithm's reader: returns "model_ID", fills `out`, and
// copies "model_ID", "algo_name", "algo_param" and the feature lists the
// bundle has into `output` (the next bundle). Throws std::runtime_error
// `algoName` + ": Failed to load the model file." and, unless "model_ID",
// "algo_name" and "algo_param" are there, the std::invalid_argument above.
// The booster texts are not read.
std::string loadModelBundle(const std::string& algoName, const std::string& path,
                            TrainModelBundle& out, nlohmann::json& output);

// The bundle a package description describes: "model_ID", "algo_name" and
// "algo_param" (strings, required: the JSON library's exception otherwise),
// optional "SNP_features" and "INDEL_features" (arrays of strings), and
// optional "SNP_model" and "INDEL_model" (paths of booster texts, both or
// neither, read here). Throws std::invalid_argument naming the missing key
// when only one model path is given, and std::runtime_error naming a model
// path that cannot be read. Nothing is written.
nlohmann::json packageBundle(const std::string& algoName, const nlohmann::json& description);

// Writes `bundle` to `outputPath` (through openIOHandle, so a staged output
// is written under its temporary name), after the date line. Throws
// std::runtime_error "Failed to save the model to file." when the file
// cannot be written (the cause is printed).
void saveBundle(const nlohmann::json& bundle, const std::string& outputPath);

// packageBundle, then saveBundle to `outputPath`.
void packageModel(const std::string& algoName, const nlohmann::json& description,
                  const std::string& outputPath);

// "##Created on " + local date as year-month-day (no zero padding) +
// " by Kestrova Inc \n": the first line of every model file.
std::string modelFileDateLine();

}  // namespace model
