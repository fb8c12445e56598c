// ForestMerge.h: joining forest documents, one per training job, into one
// document of a single forest.
#pragma once
#include <string>
#include <vector>

namespace model {

// Each text is a YAML file storage holding one "opencv-ml-random-trees" map
// under "my_model" (writeForestDocument). The result holds the first
// document's fields, the trees of all documents in order, "oob_error" the
// mean of the documents' values, "ntrees" their sum and "var_importance" the
// first document's list plus each later one's times its tree count. Maps
// inside "splits" lists and the lists "in", "not_in" and "var_type" are
// written in flow style, everything else in block style, as the forest
// writer does. OpenCV's errors on unreadable texts propagate.
std::string mergeForestDocuments(const std::vector<std::string>& documents);

}  // namespace model
