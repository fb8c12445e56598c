// GbdtModel.h: a gradient-boosted tree ensemble read from LightGBM's model
// text (the "tree" format of its save-to-string, versions v2 to v4), as the
// germline bundles carry it. Only what prediction needs is kept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace gbdt {

// decision_type bits of a split: bit 0 categorical, bit 1 default left,
// bits 2-3 the missing type.
enum class MissingType : std::uint8_t { kNone = 0, kZero = 1, kNaN = 2 };

struct GbdtTree {
  // Internal nodes, num_leaves - 1 of each; a negative child is ~leaf.
  std::vector<std::int32_t> splitFeature;
  std::vector<double> threshold;  // categorical splits: index into catBoundaries
  std::vector<std::uint8_t> decisionType;
  std::vector<std::int32_t> leftChild, rightChild;
  std::vector<double> leafValue;  // num_leaves values, learning rate applied
  // Categorical split k's bitset is catThreshold[catBoundaries[k] ..
  // catBoundaries[k + 1]), 32 categories per word, lowest bit first.
  std::vector<std::int32_t> catBoundaries;
  std::vector<std::uint32_t> catThreshold;

  int numLeaves() const { return static_cast<int>(leafValue.size()); }
};

class GbdtModel {
 public:
  // Parses a whole model text. Throws std::runtime_error saying which header
  // field or which tree and key is wrong: unparsable numbers, arrays of the
  // wrong length, children or features out of range, children that do not
  // lie below their parent (so every walk ends), linear trees, an unknown
  // version.
  static GbdtModel parse(const std::string& text);

  int numClass() const { return numClass_; }
  // Columns a row must have: max_feature_idx + 1.
  int numFeatures() const { return numFeatures_; }
  int numTrees() const { return static_cast<int>(trees_.size()); }
  const std::string& version() const { return version_; }
  const std::string& objective() const { return objective_; }
  // Empty when the text names none.
  const std::vector<std::string>& featureNames() const { return featureNames_; }
  // Tree i adds to the raw score of class i mod numClass().
  const std::vector<GbdtTree>& trees() const { return trees_; }

 private:
  int numClass_ = 1;
  int numFeatures_ = 0;
  std::string version_, objective_;
  std::vector<std::string> featureNames_;
  std::vector<GbdtTree> trees_;
};

}  // namespace gbdt
