// GbdtTestText.h: hand-written LightGBM model texts for the tests.
#pragma once
#include <string>
#include <vector>

// A header of `version` with `numClass` classes over `numFeatures` features,
// then the given "Tree=i" blocks.
inline std::string gbdtModelText(const std::vector<std::string>& trees, int numClass = 1,
                                 int numFeatures = 2, const std::string& version = "v3") {
  std::string t = "tree\nversion=" + version + "\nnum_class=" + std::to_string(numClass) +
                  "\nnum_tree_per_iteration=" + std::to_string(numClass) +
                  "\nlabel_index=0\nmax_feature_idx=" + std::to_string(numFeatures - 1) +
                  "\nobjective=" + (numClass > 1 ? "multiclass num_class:" + std::to_string(numClass) : "regression") +
                  "\nfeature_names=";
  for (int i = 0; i < numFeatures; ++i) t += (i ? " f" : "f") + std::to_string(i);
  t += "\nfeature_infos=";
  for (int i = 0; i < numFeatures; ++i) t += i ? " none" : "none";
  t += "\ntree_sizes=\n\n";
  for (std::size_t i = 0; i < trees.size(); ++i) t += "Tree=" + std::to_string(i) + "\n" + trees[i] + "\n\n";
  return t + "end of trees\n\nfeature_importances:\nf0=1\n\nparameters:\n[boosting: gbdt]\nend of parameters\n";
}

// One split of feature 0 at `threshold` with `decisionType`: leaf 0 (value
// 10) on the left, leaf 1 (value 20) on the right.
inline std::string gbdtStump(int decisionType, const std::string& threshold) {
  return "num_leaves=2\nnum_cat=0\nsplit_feature=0\nsplit_gain=1\nthreshold=" + threshold +
         "\ndecision_type=" + std::to_string(decisionType) +
         "\nleft_child=-1\nright_child=-2\nleaf_value=10 20\nleaf_count=5 5\ninternal_value=0\n"
         "internal_count=10\nshrinkage=1";
}
