// GbdtPredictor.h: batch prediction with a GbdtModel over a row-major matrix
// of doubles, following LightGBM's split rules:
// - numerical split: a value at or below the threshold goes left; a NaN with
//   missing type NaN, or a zero (|x| <= 1e-35) with missing type Zero, takes
//   the default side; with missing type None a NaN is read as 0 (and with
//   missing type Zero, a NaN counts as zero);
// - categorical split: the value's integer part is looked up in the node's
//   bitset, in the set going left; a negative value or NaN goes right.
// Tree i adds its leaf value to the raw score of class i mod numClass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gbdt {

class GbdtModel;
struct GbdtTree;

class GbdtPredictor {
 public:
  // Copies what it needs: the model may go away afterwards.
  explicit GbdtPredictor(const GbdtModel& model);

  int numClass() const { return numClass_; }
  int numFeatures() const { return numFeatures_; }
  int numTrees() const { return static_cast<int>(roots_.size()); }

  // `rows` holds nRows rows of numFeatures() doubles each; `out` receives
  // nRows * numClass() raw scores, row by row. Const and without shared
  // state: threads may predict with one predictor at once.
  void predictRaw(const double* rows, std::size_t nRows, double* out) const;
  // The raw scores' softmax per row (all 1 for a one-class model).
  void predictProbabilities(const double* rows, std::size_t nRows, double* out) const;
  // nRows * numTrees() leaf indices, row by row, in tree order.
  void predictLeaves(const double* rows, std::size_t nRows, std::int32_t* out) const;

 private:
  // One internal node; children < 0 are ~(leaf index within the tree).
  struct Node {
    double threshold;
    std::int32_t feature;
    std::int32_t left, right;
    std::uint8_t kind;  // 0 plain numerical split, else see Kind in the .cpp
    bool defaultLeft;
    bool nanLeft;  // where a NaN goes at a numerical split
  };
  struct CatSet {
    std::int32_t first, count;  // the node's bitset words in catWords_
  };

  // The same trees for rows without NaN, at trees of plain splits only: a
  // leaf is a node that leads to itself, so every row takes the same number
  // of steps (the tree's depth) without a test for having arrived.
  struct PlainNode {
    double threshold;
    std::int32_t feature;
    std::int32_t child[2];  // left, right
  };
  struct PlainTree {
    std::int32_t root = -1;  // -1: the tree has other splits; use nodes_
    std::int32_t depth = 0;
    std::int32_t firstLeaf = 0;  // leaf j is node firstLeaf + j
  };

  void addPlainTree(const GbdtTree& t);
  std::int32_t leafOf(std::size_t tree, const double* row) const;
  std::int32_t step(std::int32_t at, const double* row) const;
  std::int32_t slowStep(std::int32_t at, double x) const;

  int numClass_ = 1;
  int numFeatures_ = 0;
  std::vector<Node> nodes_;             // every tree's nodes, tree after tree
  std::vector<std::int32_t> roots_;     // per tree: first node, or ~0 for a one-leaf tree
  std::vector<std::int32_t> leafBase_;  // per tree: its first value in leafValues_
  std::vector<double> leafValues_;
  std::vector<PlainNode> plainNodes_;
  std::vector<PlainTree> plainTrees_;
  std::vector<CatSet> catSets_;  // per node, used at categorical splits
  std::vector<std::uint32_t> catWords_;
};

}  // namespace gbdt
