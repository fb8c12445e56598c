// GbdtPredictor.cpp: the trees flattened into one node array, walked for a
// block of rows at a time so that the rows stay in cache while every tree
// passes over them; rows without NaN walk trees of plain numerical splits
// without branches, several rows side by side.
#include "algo/model/gbdt/GbdtPredictor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/model/gbdt/GbdtModel.h"

namespace gbdt {
namespace {

enum Kind : std::uint8_t { kPlain = 0, kZeroMissing = 1, kCategorical = 2 };

// LightGBM's own bound for "zero" at missing-type-Zero splits.
constexpr double kZeroBound = 1e-35;
constexpr std::size_t kBlockRows = 64;
constexpr std::size_t kLanes = 8;

}  // namespace

void GbdtPredictor::addPlainTree(const GbdtTree& t) {
  PlainTree p;
  const std::size_t nodes = t.splitFeature.size();
  for (std::uint8_t type : t.decisionType)
    if ((type & 1) || static_cast<MissingType>((type >> 2) & 3) == MissingType::kZero) {
      plainTrees_.push_back(p);
      return;
    }
  const auto base = static_cast<std::int32_t>(plainNodes_.size());
  p.root = base;
  p.firstLeaf = base + static_cast<std::int32_t>(nodes);
  auto ref = [&](std::int32_t c) { return c >= 0 ? base + c : p.firstLeaf + ~c; };
  for (std::size_t i = 0; i < nodes; ++i)
    plainNodes_.push_back({t.threshold[i], t.splitFeature[i], {ref(t.leftChild[i]), ref(t.rightChild[i])}});
  for (int j = 0; j < t.numLeaves(); ++j) {
    const std::int32_t self = p.firstLeaf + j;
    plainNodes_.push_back({std::numeric_limits<double>::infinity(), 0, {self, self}});
  }
  // Children lie below their parents, so one pass in index order finds every depth.
  std::vector<std::int32_t> depth(nodes + 1, 0);
  for (std::size_t i = 0; i < nodes; ++i)
    for (std::int32_t c : {t.leftChild[i], t.rightChild[i]}) {
      if (c >= 0) depth[c] = depth[i] + 1;
      p.depth = std::max(p.depth, depth[i] + 1);
    }
  plainTrees_.push_back(p);
}

GbdtPredictor::GbdtPredictor(const GbdtModel& model)
    : numClass_(model.numClass()), numFeatures_(model.numFeatures()) {
  for (const GbdtTree& t : model.trees()) {
    const auto base = static_cast<std::int32_t>(nodes_.size());
    const auto catBase = static_cast<std::int32_t>(catWords_.size());
    catWords_.insert(catWords_.end(), t.catThreshold.begin(), t.catThreshold.end());
    for (std::size_t i = 0; i < t.splitFeature.size(); ++i) {
      Node n{};
      CatSet cat{};
      const std::uint8_t type = t.decisionType[i];
      const auto missing = static_cast<MissingType>((type >> 2) & 3);
      n.feature = t.splitFeature[i];
      n.threshold = t.threshold[i];
      n.defaultLeft = (type & 2) != 0;
      n.left = t.leftChild[i] >= 0 ? base + t.leftChild[i] : t.leftChild[i];
      n.right = t.rightChild[i] >= 0 ? base + t.rightChild[i] : t.rightChild[i];
      if (type & 1) {
        n.kind = kCategorical;
        const auto k = static_cast<std::size_t>(t.threshold[i]);
        cat = {catBase + t.catBoundaries[k], t.catBoundaries[k + 1] - t.catBoundaries[k]};
      } else {
        n.kind = missing == MissingType::kZero ? kZeroMissing : kPlain;
        // Missing type None reads a NaN as 0; Zero counts it as zero, so as missing.
        n.nanLeft = missing == MissingType::kNone ? 0.0 <= n.threshold : n.defaultLeft;
      }
      nodes_.push_back(n);
      catSets_.push_back(cat);
    }
    roots_.push_back(t.splitFeature.empty() ? ~0 : base);
    addPlainTree(t);
    leafBase_.push_back(static_cast<std::int32_t>(leafValues_.size()));
    leafValues_.insert(leafValues_.end(), t.leafValue.begin(), t.leafValue.end());
  }
}

std::int32_t GbdtPredictor::slowStep(std::int32_t at, double x) const {
  const Node& n = nodes_[at];
  if (n.kind == kCategorical) {
    // The integer part counts, so -0.5 is category 0, as LightGBM casts it.
    if (std::isnan(x) || x <= -1.0) return n.right;
    const CatSet& set = catSets_[at];
    if (std::trunc(x) / 32 >= set.count) return n.right;
    const auto v = static_cast<std::uint32_t>(x);
    return (catWords_[set.first + v / 32] >> (v % 32)) & 1 ? n.left : n.right;
  }
  if (std::isnan(x)) return n.nanLeft ? n.left : n.right;
  if (n.kind == kZeroMissing && std::fabs(x) <= kZeroBound) return n.defaultLeft ? n.left : n.right;
  return x <= n.threshold ? n.left : n.right;
}

inline std::int32_t GbdtPredictor::step(std::int32_t at, const double* row) const {
  const Node& n = nodes_[at];
  const double x = row[n.feature];
  // The common case, a plain split of a number, with one well-predicted branch.
  if (n.kind == kPlain && x == x) [[likely]]
    return x <= n.threshold ? n.left : n.right;
  return slowStep(at, x);
}

inline std::int32_t GbdtPredictor::leafOf(std::size_t tree, const double* row) const {
  std::int32_t at = roots_[tree];
  while (at >= 0) at = step(at, row);
  return ~at;
}

void GbdtPredictor::predictRaw(const double* rows, std::size_t nRows, double* out) const {
  std::fill(out, out + nRows * numClass_, 0.0);
  const std::size_t cols = numFeatures_;
  // Per row and class the leaf values add up in tree order, as LightGBM adds
  // them. A few rows walk each tree side by side: their node loads do not
  // depend on each other, so their latencies overlap.
  for (std::size_t first = 0; first < nRows; first += kBlockRows) {
    const std::size_t last = std::min(nRows, first + kBlockRows);
    bool hasNaN[kBlockRows];
    for (std::size_t r = first; r < last; ++r) {
      const double* row = rows + r * cols;
      hasNaN[r - first] = std::any_of(row, row + cols, [](double x) { return std::isnan(x); });
    }
    for (std::size_t t = 0; t < roots_.size(); ++t) {
      const double* values = leafValues_.data() + leafBase_[t];
      const std::size_t cls = t % numClass_;
      const PlainTree& plain = plainTrees_[t];
      std::size_t r = first;
      if (plain.root >= 0) {
        for (; r + kLanes <= last; r += kLanes) {
          if (std::any_of(hasNaN + (r - first), hasNaN + (r - first) + kLanes, [](bool b) { return b; })) break;
          std::int32_t at[kLanes];
          for (std::size_t i = 0; i < kLanes; ++i) at[i] = plain.root;
          for (std::int32_t d = 0; d < plain.depth; ++d)
            for (std::size_t i = 0; i < kLanes; ++i) {
              const PlainNode& n = plainNodes_[at[i]];
              at[i] = n.child[!(rows[(r + i) * cols + n.feature] <= n.threshold)];
            }
          for (std::size_t i = 0; i < kLanes; ++i) out[(r + i) * numClass_ + cls] += values[at[i] - plain.firstLeaf];
        }
      }
      for (; r < last; ++r) out[r * numClass_ + cls] += values[leafOf(t, rows + r * cols)];
    }
  }
}

void GbdtPredictor::predictProbabilities(const double* rows, std::size_t nRows, double* out) const {
  predictRaw(rows, nRows, out);
  for (std::size_t r = 0; r < nRows; ++r) {
    double* s = out + r * numClass_;
    const double top = *std::max_element(s, s + numClass_);
    double sum = 0;
    for (int k = 0; k < numClass_; ++k) sum += s[k] = std::exp(s[k] - top);
    for (int k = 0; k < numClass_; ++k) s[k] /= sum;
  }
}

void GbdtPredictor::predictLeaves(const double* rows, std::size_t nRows, std::int32_t* out) const {
  const std::size_t cols = numFeatures_;
  for (std::size_t r = 0; r < nRows; ++r)
    for (std::size_t t = 0; t < roots_.size(); ++t) out[r * roots_.size() + t] = leafOf(t, rows + r * cols);
}

}  // namespace gbdt
