// TrainingParameters.h: what the germline boosters are trained with: the
// user's hyperparameter file, the built-in values, the indel overrides, the
// few names a user may tune, the dataset parameters and the categorical
// columns.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/model/germline/BoosterTrainer.h"

namespace model {

struct HyperParameters {
  ParamMap snp, indel;  // name -> JSON text of the value
};

// Reads the hyperparameter JSON: top-level members apply to both models,
// members of "SNP" or "INDEL" to one (replacing a top-level value). A file
// that cannot be opened (an empty path cannot): std::invalid_argument
// `algo` ": Hyperparameters are not readable" with the path and the system's
// reason, or what to give when no path is; the JSON library's errors for
// malformed JSON or a non-object where an object is read.
HyperParameters readHyperParameters(const std::string& algo, const std::string& path);

// The booster parameters of one model: the built-in values, the indel
// overrides when `indel`, then the tunable names of `user`.
ParamMap boosterParameters(const ParamMap& user, bool indel, int numThreads);

// 1 per name that is categorical, else 0.
std::vector<std::int32_t> markCategoricalFeatures(const std::vector<std::string>& names);

// The dataset parameters of one model: "categorical_feature" lists the
// model's own categorical columns ("1,3,"), and is absent when it has none.
ParamMap datasetParameters(const std::vector<std::int32_t>& categorical);

}  // namespace model
