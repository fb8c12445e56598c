// RandomForest.cpp: growing the trees (bootstrap, per-node variable draws,
// Gini splits found on presorted columns, surrogate splits), voting, and the
// forest's file-storage layout.
#include "algo/model/forest/RandomForest.h"

#include "algo/model/forest/ForestDocumentCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include <opencv2/core.hpp>

namespace model {

namespace {

// Surrogates kept per split: the best few carry nearly all the agreement.
constexpr int kMaxSurrogates = 5;
// The smallest gain that counts as a split (weights are bootstrap counts).
constexpr double kMinGain = 1e-9;

struct Split {
  int var = 0;
  float threshold = 0;  // left when value <= threshold
  bool inversed = false;  // left when value > threshold instead
  float quality = 0;  // gain of a primary split, agreement weight of a surrogate

  bool goesLeft(float v) const { return (v <= threshold) != inversed; }
};

struct Node {
  float value = 0;  // the class label voted by a leaf
  int depth = 0;
  int left = -1, right = -1;  // -1: a leaf
  bool defaultLeft = true;  // where a value missing from every split goes
  Split primary;  // splits[0], kept here so that prediction reads one place
  std::vector<Split> splits;  // primary first, then surrogates
};

// A node as prediction reads it: 16 bytes, in the nodes' pre-order, so a
// left child is the next entry and a tree stays in few cache lines.
struct CompactNode {
  float threshold;
  std::int32_t var;  // -1: a leaf
  std::int32_t right;
  float value;
};

// A node as several rows walk it side by side: a leaf leads to itself, so
// every row takes the same number of steps without a test for having arrived.
struct LaneNode {
  float threshold;
  std::int32_t var;  // an inversed split holds -1 - var
  std::int32_t child[2];  // left, right
};

struct Tree {
  std::vector<Node> nodes;  // pre-order: a split node, its left subtree, its right subtree
  std::vector<CompactNode> compact;  // nodes as prediction reads them; inversed splits negate var - 2
  std::vector<LaneNode> lanes;  // the same nodes, same indices, for walks without missing values
  int steps = 0;  // the deepest leaf's depth below the root

  void compile() {
    compact.resize(nodes.size());
    lanes.resize(nodes.size());
    std::vector<int> depth(nodes.size(), 0);
    steps = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      compact[i] = CompactNode{n.primary.threshold, n.left < 0 ? -1 : (n.primary.inversed ? -2 - n.primary.var : n.primary.var),
                               n.right, n.value};
      const auto self = static_cast<std::int32_t>(i);
      if (n.left < 0) {
        lanes[i] = LaneNode{std::numeric_limits<float>::infinity(), 0, {self, self}};
        steps = std::max(steps, depth[i]);
        continue;
      }
      lanes[i] = LaneNode{n.primary.threshold, n.primary.inversed ? -1 - n.primary.var : n.primary.var, {n.left, n.right}};
      // Children follow their parent in pre-order.
      depth[static_cast<std::size_t>(n.left)] = depth[static_cast<std::size_t>(n.right)] = depth[i] + 1;
    }
  }

  // The voted label; a row missing a primary variable takes the full path.
  float vote(const float* x, const std::uint8_t* missing) const {
    std::size_t i = 0;
    for (;;) {
      const CompactNode& c = compact[i];
      if (c.var == -1) return c.value;
      const bool inversed = c.var < -1;
      const int var = inversed ? -2 - c.var : c.var;
      const float v = x[var];
      if ((missing && missing[var]) || std::isnan(v)) return leaf(x, missing, i).value;
      i = ((v <= c.threshold) != inversed) ? i + 1 : static_cast<std::size_t>(c.right);
    }
  }

  const Node& leaf(const float* x, const std::uint8_t* missing, std::size_t start = 0) const {
    const Node* n = &nodes[start];
    while (n->left >= 0) {
      const float p = x[n->primary.var];
      int next = -1;
      if (!(missing && missing[n->primary.var]) && !std::isnan(p)) {
        next = n->primary.goesLeft(p) ? n->left : n->right;
      } else {
        for (std::size_t k = 1; k < n->splits.size(); ++k) {
          const Split& s = n->splits[k];
          const float v = x[s.var];
          if ((missing && missing[s.var]) || std::isnan(v)) continue;
          next = s.goesLeft(v) ? n->left : n->right;
          break;
        }
        if (next < 0) next = n->defaultLeft ? n->left : n->right;
      }
      n = &nodes[static_cast<std::size_t>(next)];
    }
    return *n;
  }
};

// The state of growing one tree: the rows drawn, their weights and classes,
// and one column per variable holding the rows sorted by value (missing
// values last), partitioned node by node so that a node owns the same range
// [begin, end) in every column.
// One row of a sorted column: its value (NaN when missing) and local row.
struct Entry {
  float v;
  int r;
};

class TreeGrower {
 public:
  // A grower keeps its buffers from one tree to the next, so that trees
  // grown one after another on a thread reuse the memory.
  TreeGrower(const cv::Mat& X, const std::vector<int>& cls, const std::vector<std::uint8_t>& miss, int nclasses,
             const std::vector<float>& labels)
      : X_(X), cls_(cls), miss_(miss), K_(nclasses), labels_(labels) {
    F_ = X.cols;
  }

  // Grows the tree on rows with weight[i] > 0; `sorted` holds, per variable,
  // all rows with their values (NaN when missing) by value, missing ones
  // last. Adds Gini gains to `importance`.
  // Variables are drawn from `rng`, nactive per node.
  Tree grow(const std::vector<int>& weight, const std::vector<std::vector<Entry>>& sorted,
            std::vector<double>& importance, const ForestParams& p, int nactive, cv::RNG& rng) {
    p_ = p;
    nactive_ = nactive;
    rng_ = &rng;
    rows_.clear();
    local_.assign(weight.size(), -1);
    for (int i = 0; i < static_cast<int>(weight.size()); ++i)
      if (weight[static_cast<std::size_t>(i)] > 0) {
        local_[static_cast<std::size_t>(i)] = static_cast<int>(rows_.size());
        rows_.push_back(i);
      }
    const int n = static_cast<int>(rows_.size());
    n_ = static_cast<std::size_t>(n);
    // The drawn rows' values column by column, with their classes and
    // weights, so that a column's scan reads one small block.
    lcls_.resize(n_);
    lw_.resize(n_);
    lval_.resize(n_ * static_cast<std::size_t>(F_));
    lmiss_.resize(n_ * static_cast<std::size_t>(F_));
    for (std::size_t r = 0; r < n_; ++r) {
      const int row = rows_[r];
      lcls_[r] = cls_[static_cast<std::size_t>(row)];
      lw_[r] = weight[static_cast<std::size_t>(row)];
      const float* x = X_.ptr<float>(row);
      for (int f = 0; f < F_; ++f) {
        lval_[static_cast<std::size_t>(f) * n_ + r] = x[f];
        lmiss_[static_cast<std::size_t>(f) * n_ + r] = isMissing(row, f);
      }
    }
    cols_.resize(static_cast<std::size_t>(F_));
    for (int f = 0; f < F_; ++f) {
      std::vector<Entry>& c = cols_[static_cast<std::size_t>(f)];
      c.resize(n_);
      std::size_t k = 0;
      for (const Entry& e : sorted[static_cast<std::size_t>(f)]) {
        const int r = local_[static_cast<std::size_t>(e.r)];
        if (r >= 0) c[k++] = Entry{e.v, r};
      }
    }
    dir_.assign(static_cast<std::size_t>(n), 0);
    side_.assign(static_cast<std::size_t>(n), 0.0);
    scratch_.resize(static_cast<std::size_t>(n));
    importance_ = &importance;
    Tree tree;
    tree_ = &tree;
    build(0, n, 0);
    return tree;
  }

 private:
  bool isMissing(int row, int f) const {
    return miss_[static_cast<std::size_t>(row) * static_cast<std::size_t>(F_) + static_cast<std::size_t>(f)] != 0;
  }
  // Value, missing flag, class and weight of local row r (an index into rows_).
  float value(int r, int f) const { return lval_[static_cast<std::size_t>(f) * n_ + static_cast<std::size_t>(r)]; }
  bool missingLocal(int r, int f) const {
    return lmiss_[static_cast<std::size_t>(f) * n_ + static_cast<std::size_t>(r)] != 0;
  }
  int cls(int r) const { return lcls_[static_cast<std::size_t>(r)]; }
  double w(int r) const { return lw_[static_cast<std::size_t>(r)]; }

  static double sumSquares(const std::vector<double>& v, double total) {
    if (total <= 0) return 0;
    double s = 0;
    for (double x : v) s += x * x;
    return s / total;
  }

  // The best split of variable f. The gain is that of the whole node, with
  // the rows missing f sent to the side that gains more, so variables with
  // and without missing values compete fairly; that side becomes the way of
  // a row whose every split variable is missing. `missingLeft` is the side.
  // counts and W: the node's weight per class and in all. Weights are whole
  // bootstrap counts, so the node's totals less the rows missing f are exact.
  bool bestSplit(int begin, int end, int f, const std::vector<double>& counts, double Wnode,
                 Split& out, double& gain, bool& missingLeft) {
    const std::vector<Entry>& c = cols_[static_cast<std::size_t>(f)];
    // Rows missing f sit at the end of the range.
    int last = end;
    while (last > begin && std::isnan(c[static_cast<std::size_t>(last) - 1].v)) --last;
    if (last - begin < 2) return false;
    const std::size_t K = static_cast<std::size_t>(K_);
    std::vector<double> total(K, 0.0), left(K, 0.0), miss(K, 0.0);
    double WM = 0;
    for (int i = last; i < end; ++i) {
      const int r = c[static_cast<std::size_t>(i)].r;
      miss[static_cast<std::size_t>(cls(r))] += w(r);
      WM += w(r);
    }
    for (std::size_t k = 0; k < K; ++k) total[k] = counts[k] - miss[k];
    const double W = Wnode - WM;
    const double base = sumSquares(counts, Wnode);
    double bestGain = kMinGain, WL = 0;
    int bestAt = -1;
    bool bestLeft = true;
    for (int i = begin; i + 1 < last; ++i) {
      const int r = c[static_cast<std::size_t>(i)].r;
      left[static_cast<std::size_t>(cls(r))] += w(r);
      WL += w(r);
      const float v = c[static_cast<std::size_t>(i)].v, vn = c[static_cast<std::size_t>(i) + 1].v;
      if (!(v < vn)) continue;
      // Sums of squares with the missing rows on the left (a) or right (b).
      double la = 0, ra = 0, lb = 0, rb = 0;
      for (std::size_t k = 0; k < K; ++k) {
        const double l = left[k], rr = total[k] - l, m = miss[k];
        la += (l + m) * (l + m);
        ra += rr * rr;
        lb += l * l;
        rb += (rr + m) * (rr + m);
      }
      const double WR = W - WL;
      const double ga = la / (WL + WM) + ra / WR - base, gb = lb / WL + rb / (WR + WM) - base;
      // Equal gains (no missing row): the heavier side takes them.
      const bool toLeft = ga > gb || (ga == gb && WL >= WR);
      const double g = toLeft ? ga : gb;
      if (g > bestGain) {
        bestGain = g;
        bestAt = i;
        bestLeft = toLeft;
      }
    }
    if (bestAt < 0) return false;
    const float v = c[static_cast<std::size_t>(bestAt)].v;
    const float vn = c[static_cast<std::size_t>(bestAt) + 1].v;
    float t = v + (vn - v) * 0.5f;
    if (!(t < vn) || !(t >= v)) t = v;
    out = Split{f, t, false, static_cast<float>(bestGain)};
    gain = bestGain;
    missingLeft = bestLeft;
    return true;
  }

  // The split of variable f (present on both) that best agrees with the
  // primary split's directions, held in side_ (wl and wr: the weights it
  // sends left and right); must beat the majority rule. Weights are whole
  // bootstrap counts, so the sums are exact in any order.
  bool surrogate(int begin, int end, int f, double wl, double wr, Split& out) {
    const std::vector<Entry>& c = cols_[static_cast<std::size_t>(f)];
    // Rows missing f sit at the end of the range and take no part.
    double tL = wl, tR = wr;
    int last = end;
    while (last > begin && std::isnan(c[static_cast<std::size_t>(last) - 1].v)) {
      --last;
      const double s = side_[static_cast<std::size_t>(c[static_cast<std::size_t>(last)].r)];
      if (s > 0)
        tL -= s;
      else
        tR += s;
    }
    // d: the weight sent left less the weight sent right among the rows up
    // to i, so that the agreement of "left up to i" is tR + d and that of
    // its inverse tL - d.
    double best = std::max(tL, tR), d = 0;
    int bestAt = -1;
    bool bestInv = false;
    for (int i = begin; i + 1 < last; ++i) {
      d += side_[static_cast<std::size_t>(c[static_cast<std::size_t>(i)].r)];
      if (!(c[static_cast<std::size_t>(i)].v < c[static_cast<std::size_t>(i) + 1].v)) continue;
      const double straight = tR + d, inverse = tL - d;
      if (straight > best + kMinGain) {
        best = straight;
        bestAt = i;
        bestInv = false;
      }
      if (inverse > best + kMinGain) {
        best = inverse;
        bestAt = i;
        bestInv = true;
      }
    }
    if (bestAt < 0) return false;
    const float v = c[static_cast<std::size_t>(bestAt)].v;
    const float vn = c[static_cast<std::size_t>(bestAt) + 1].v;
    float t = v + (vn - v) * 0.5f;
    if (!(t < vn) || !(t >= v)) t = v;
    out = Split{f, t, bestInv, static_cast<float>(best)};
    return true;
  }

  int build(int begin, int end, int depth) {
    const int index = static_cast<int>(tree_->nodes.size());
    tree_->nodes.emplace_back();
    std::vector<double> counts(static_cast<std::size_t>(K_), 0.0);
    double W = 0;
    const std::vector<Entry>& c0 = cols_[0];
    for (int i = begin; i < end; ++i) {
      const int r = c0[static_cast<std::size_t>(i)].r;
      counts[static_cast<std::size_t>(cls(r))] += w(r);
      W += w(r);
    }
    int best = 0;
    for (int k = 1; k < K_; ++k)
      if (counts[static_cast<std::size_t>(k)] > counts[static_cast<std::size_t>(best)]) best = k;
    {
      Node& node = tree_->nodes[static_cast<std::size_t>(index)];
      node.value = labels_[static_cast<std::size_t>(best)];
      node.depth = depth;
    }
    const bool pure = counts[static_cast<std::size_t>(best)] >= W;
    if (pure || depth >= p_.maxDepth || W < std::max(p_.minSampleCount, 2)) return index;

    // Variables in a fresh random order; at least nactive are tried, more
    // only while none of them splits the node.
    order_.resize(static_cast<std::size_t>(F_));
    std::iota(order_.begin(), order_.end(), 0);
    Split primary;
    double gain = 0;
    bool found = false, missingLeft = true;
    for (int tried = 0; tried < F_ && (tried < nactive_ || !found); ++tried) {
      const int j = tried + rng_->uniform(0, F_ - tried);
      std::swap(order_[static_cast<std::size_t>(tried)], order_[static_cast<std::size_t>(j)]);
      Split s;
      double g;
      bool l;
      if (bestSplit(begin, end, order_[static_cast<std::size_t>(tried)], counts, W, s, g, l) && (!found || g > gain)) {
        primary = s;
        gain = g;
        missingLeft = l;
        found = true;
      }
    }
    if (!found) return index;
    (*importance_)[static_cast<std::size_t>(primary.var)] += gain;

    // Directions: by the primary split where its variable is present.
    double wl = 0, wr = 0;
    std::vector<Entry>& pc = cols_[static_cast<std::size_t>(primary.var)];
    bool anyMissing = false;
    // side_: a row's weight, negated when it goes right, 0 when it lacks
    // the primary variable (missing values sit at the column's end).
    for (int i = begin; i < end; ++i) {
      const Entry e = pc[static_cast<std::size_t>(i)];
      if (std::isnan(e.v)) {
        anyMissing = true;
        side_[static_cast<std::size_t>(e.r)] = 0;
        continue;
      }
      const bool left = primary.goesLeft(e.v);
      dir_[static_cast<std::size_t>(e.r)] = left ? 0 : 1;
      (left ? wl : wr) += w(e.r);
      side_[static_cast<std::size_t>(e.r)] = left ? w(e.r) : -w(e.r);
    }
    std::vector<Split> splits{primary};
    if (p_.useSurrogates) {
      std::vector<Split> found2;
      for (int f = 0; f < F_; ++f) {
        Split s;
        if (f != primary.var && surrogate(begin, end, f, wl, wr, s)) found2.push_back(s);
      }
      std::stable_sort(found2.begin(), found2.end(), [](const Split& a, const Split& b) { return a.quality > b.quality; });
      if (found2.size() > static_cast<std::size_t>(kMaxSurrogates)) found2.resize(kMaxSurrogates);
      splits.insert(splits.end(), found2.begin(), found2.end());
    }
    const bool defaultLeft = anyMissing ? missingLeft : wl >= wr;
    if (anyMissing) {
      for (int i = begin; i < end; ++i) {
        const int r = pc[static_cast<std::size_t>(i)].r;
        if (!missingLocal(r, primary.var)) continue;
        int d = -1;
        for (std::size_t k = 1; k < splits.size() && d < 0; ++k)
          if (!missingLocal(r, splits[k].var)) d = splits[k].goesLeft(value(r, splits[k].var)) ? 0 : 1;
        dir_[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(d < 0 ? (defaultLeft ? 0 : 1) : d);
      }
    }
    // Partition every column's range, keeping each side sorted.
    int nl = 0;
    for (int f = 0; f < F_; ++f) {
      std::vector<Entry>& c = cols_[static_cast<std::size_t>(f)];
      int l = begin, rpos = 0;
      // Without a branch on the direction, which is a coin toss here: each
      // entry goes to both places and only its side's cursor moves (l <= i,
      // so the entry was read before its place is written).
      for (int i = begin; i < end; ++i) {
        const Entry e = c[static_cast<std::size_t>(i)];
        const int right = dir_[static_cast<std::size_t>(e.r)];
        c[static_cast<std::size_t>(l)] = e;
        scratch_[static_cast<std::size_t>(rpos)] = e;
        l += 1 - right;
        rpos += right;
      }
      std::copy(scratch_.begin(), scratch_.begin() + rpos, c.begin() + l);
      nl = l - begin;
    }
    if (nl == 0 || nl == end - begin) return index;  // cannot happen with a gain; stay a leaf
    {
      Node& node = tree_->nodes[static_cast<std::size_t>(index)];
      node.primary = splits[0];
      node.splits = std::move(splits);
      node.defaultLeft = defaultLeft;
    }
    const int left = build(begin, begin + nl, depth + 1);
    const int right = build(begin + nl, end, depth + 1);
    Node& node = tree_->nodes[static_cast<std::size_t>(index)];
    node.left = left;
    node.right = right;
    return index;
  }

  const cv::Mat& X_;
  const std::vector<int>& cls_;
  const std::vector<std::uint8_t>& miss_;
  int K_;
  const std::vector<float>& labels_;
  ForestParams p_;
  int nactive_ = 0;
  cv::RNG* rng_ = nullptr;
  int F_ = 0;
  std::vector<int> rows_;
  std::size_t n_ = 0;
  std::vector<int> lcls_;
  std::vector<double> lw_;
  std::vector<float> lval_;
  std::vector<std::uint8_t> lmiss_;
  std::vector<std::vector<Entry>> cols_;
  std::vector<int> local_;
  std::vector<std::uint8_t> dir_;
  std::vector<double> side_;
  std::vector<Entry> scratch_;
  std::vector<int> order_;
  std::vector<double>* importance_ = nullptr;
  Tree* tree_ = nullptr;
};

}  // namespace

struct RandomForest::Impl {
  ForestParams params;
  int varCount = 0;
  std::vector<float> classLabels;
  std::vector<Tree> trees;
  float oobError = 0;
  std::vector<float> importance;
};

RandomForest::RandomForest() : impl_(std::make_unique<Impl>()) {}
RandomForest::~RandomForest() = default;

int RandomForest::treeCount() const { return static_cast<int>(impl_->trees.size()); }
int RandomForest::varCount() const { return impl_->varCount; }
float RandomForest::oobError() const { return impl_->oobError; }
const std::vector<float>& RandomForest::varImportance() const { return impl_->importance; }

struct ForestTrainingSet::Impl {
  cv::Mat X;
  int N = 0, F = 0;
  std::vector<float> classLabels;  // sorted, distinct
  std::vector<int> cls;  // per row: its label's index in classLabels
  std::vector<std::uint8_t> miss;  // N x F, row-major
  std::vector<std::vector<Entry>> sorted;  // per variable: rows by value (NaN when missing), ties by row, missing last
  // Growers between trainings: one per thread training at a time at most.
  mutable std::mutex idleLock;
  mutable std::vector<std::unique_ptr<TreeGrower>> idle;

  std::unique_ptr<TreeGrower> takeGrower() const {
    {
      std::lock_guard<std::mutex> hold(idleLock);
      if (!idle.empty()) {
        std::unique_ptr<TreeGrower> g = std::move(idle.back());
        idle.pop_back();
        return g;
      }
    }
    return std::make_unique<TreeGrower>(X, cls, miss, static_cast<int>(classLabels.size()), classLabels);
  }
  void giveBack(std::unique_ptr<TreeGrower> g) const {
    std::lock_guard<std::mutex> hold(idleLock);
    idle.push_back(std::move(g));
  }
};

ForestTrainingSet::ForestTrainingSet(const cv::Mat& X, const cv::Mat& Y, const cv::Mat& missing)
    : impl_(std::make_unique<Impl>()) {
  CV_Assert(X.type() == CV_32F && Y.type() == CV_32F && Y.rows == X.rows);
  Impl& d = *impl_;
  d.X = X;
  const int N = d.N = X.rows, F = d.F = X.cols;
  std::vector<float> y(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) y[static_cast<std::size_t>(i)] = Y.at<float>(i, 0);
  d.classLabels = y;
  std::sort(d.classLabels.begin(), d.classLabels.end());
  d.classLabels.erase(std::unique(d.classLabels.begin(), d.classLabels.end()), d.classLabels.end());
  d.cls.resize(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i)
    d.cls[static_cast<std::size_t>(i)] = static_cast<int>(
        std::lower_bound(d.classLabels.begin(), d.classLabels.end(), y[static_cast<std::size_t>(i)]) -
        d.classLabels.begin());
  d.miss.resize(static_cast<std::size_t>(N) * static_cast<std::size_t>(F));
  for (int i = 0; i < N; ++i) {
    const float* x = X.ptr<float>(i);
    const std::uint8_t* m = missing.empty() ? nullptr : missing.ptr<std::uint8_t>(i);
    for (int f = 0; f < F; ++f)
      d.miss[static_cast<std::size_t>(i) * static_cast<std::size_t>(F) + static_cast<std::size_t>(f)] =
          (m != nullptr && m[f] != 0) || std::isnan(x[f]);
  }
  d.sorted.resize(static_cast<std::size_t>(F));
  std::vector<std::pair<float, int>> present;
  for (int f = 0; f < F; ++f) {
    std::vector<Entry>& c = d.sorted[static_cast<std::size_t>(f)];
    c.resize(static_cast<std::size_t>(N));
    present.clear();
    std::vector<int> absent;
    for (int r = 0; r < N; ++r) {
      if (d.miss[static_cast<std::size_t>(r) * static_cast<std::size_t>(F) + static_cast<std::size_t>(f)])
        absent.push_back(r);
      else
        present.emplace_back(X.at<float>(r, f), r);
    }
    std::sort(present.begin(), present.end());
    std::size_t i = 0;
    for (const auto& p : present) c[i++] = Entry{p.first, p.second};
    for (int r : absent) c[i++] = Entry{NAN, r};
  }
}

ForestTrainingSet::~ForestTrainingSet() = default;

bool RandomForest::train(const cv::Mat& X, const cv::Mat& Y, const cv::Mat&, const cv::Mat& missing,
                         const ForestParams& params) {
  CV_Assert(X.type() == CV_32F && Y.type() == CV_32F && Y.rows == X.rows);
  if (X.rows == 0 || X.cols == 0) return false;
  return train(ForestTrainingSet(X, Y, missing), params);
}

bool RandomForest::train(const ForestTrainingSet& rows, const ForestParams& params) {
  const ForestTrainingSet::Impl& d = *rows.impl_;
  Impl fresh;
  fresh.params = params;
  const int N = d.N, F = d.F;
  fresh.varCount = F;
  if (N == 0 || F == 0) return false;
  const cv::Mat& X = d.X;
  fresh.classLabels = d.classLabels;
  const int K = static_cast<int>(fresh.classLabels.size());
  const std::vector<int>& cls = d.cls;
  const std::vector<std::uint8_t>& miss = d.miss;
  const std::vector<std::vector<Entry>>& sorted = d.sorted;

  const int nactive = params.nactiveVars > 0 ? std::min(params.nactiveVars, F)
                                             : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(F))));
  cv::RNG& rng = cv::theRNG();
  std::unique_ptr<TreeGrower> grower = d.takeGrower();
  // Out-of-bag votes per row and class.
  std::vector<int> votes(static_cast<std::size_t>(N) * static_cast<std::size_t>(K), 0);
  std::vector<double> treeImportance(static_cast<std::size_t>(F));
  std::vector<double> importance(static_cast<std::size_t>(F), 0.0);
  std::vector<int> weight(static_cast<std::size_t>(N));
  for (int t = 0; t < params.maxTrees; ++t) {
    std::fill(weight.begin(), weight.end(), 0);
    for (int i = 0; i < N; ++i) ++weight[static_cast<std::size_t>(rng.uniform(0, N))];
    std::fill(treeImportance.begin(), treeImportance.end(), 0.0);
    fresh.trees.push_back(grower->grow(weight, sorted, treeImportance, fresh.params, nactive, rng));
    fresh.trees.back().compile();
    const Tree& tree = fresh.trees.back();
    for (int i = 0; i < N; ++i) {
      if (weight[static_cast<std::size_t>(i)] != 0) continue;
      const float v = tree.leaf(X.ptr<float>(i), &miss[static_cast<std::size_t>(i) * static_cast<std::size_t>(F)]).value;
      const int k = static_cast<int>(std::lower_bound(fresh.classLabels.begin(), fresh.classLabels.end(), v) -
                                     fresh.classLabels.begin());
      ++votes[static_cast<std::size_t>(i) * static_cast<std::size_t>(K) + static_cast<std::size_t>(k)];
    }
    const double sum = std::accumulate(treeImportance.begin(), treeImportance.end(), 0.0);
    if (sum > 0)
      for (int f = 0; f < F; ++f) importance[static_cast<std::size_t>(f)] += treeImportance[static_cast<std::size_t>(f)] / sum;
  }
  d.giveBack(std::move(grower));
  int voted = 0, wrong = 0;
  for (int i = 0; i < N; ++i) {
    const int* v = &votes[static_cast<std::size_t>(i) * static_cast<std::size_t>(K)];
    const int* top = std::max_element(v, v + K);
    if (*top == 0) continue;
    ++voted;
    if (top - v != cls[static_cast<std::size_t>(i)]) ++wrong;
  }
  fresh.oobError = voted ? static_cast<float>(static_cast<double>(wrong) / voted) : 0.f;
  if (params.calcVarImportance) {
    fresh.importance.resize(static_cast<std::size_t>(F));
    for (int f = 0; f < F; ++f)
      fresh.importance[static_cast<std::size_t>(f)] =
          static_cast<float>(importance[static_cast<std::size_t>(f)] / std::max(1, params.maxTrees));
  }
  *impl_ = std::move(fresh);
  return true;
}

float RandomForest::predictProb(const float* values, const std::uint8_t* missing) const {
  if (impl_->trees.empty()) return 0.f;
  int positive = 0;
  for (const Tree& t : impl_->trees)
    if (t.vote(values, missing) == 1.f) ++positive;
  return static_cast<float>(positive) / static_cast<float>(impl_->trees.size());
}

void RandomForest::predictProbs(const float* rows, std::size_t count, float* out) const {
  const std::size_t F = static_cast<std::size_t>(impl_->varCount);
  constexpr std::size_t kLanes = 16;
  // Rows with a missing value take the surrogates, one by one; the others
  // walk each tree side by side, without branches on their values, so that
  // their walks overlap.
  std::size_t lane = 0;
  const float* row[kLanes];
  std::size_t index[kLanes];
  auto walk = [&](std::size_t lanes) {
    int positive[kLanes] = {};
    for (const Tree& t : impl_->trees) {
      std::int32_t at[kLanes] = {};
      for (int d = 0; d < t.steps; ++d)
        for (std::size_t i = 0; i < lanes; ++i) {
          const LaneNode& n = t.lanes[static_cast<std::size_t>(at[i])];
          const bool inversed = n.var < 0;
          const float v = row[i][inversed ? -1 - n.var : n.var];
          at[i] = n.child[(v <= n.threshold) == inversed];
        }
      for (std::size_t i = 0; i < lanes; ++i) positive[i] += t.compact[static_cast<std::size_t>(at[i])].value == 1.f;
    }
    for (std::size_t i = 0; i < lanes; ++i)
      out[index[i]] = static_cast<float>(positive[i]) / static_cast<float>(impl_->trees.size());
  };
  for (std::size_t r = 0; r < count; ++r) {
    const float* x = rows + r * F;
    if (impl_->trees.empty() || std::any_of(x, x + F, [](float v) { return std::isnan(v); })) {
      out[r] = predictProb(x, nullptr);
      continue;
    }
    row[lane] = x;
    index[lane] = r;
    if (++lane == kLanes) {
      walk(kLanes);
      lane = 0;
    }
  }
  if (lane > 0) walk(lane);
}

float RandomForest::predictProb(const cv::Mat& sample, const cv::Mat& missing) const {
  CV_Assert(sample.type() == CV_32F && sample.rows == 1 && sample.cols == impl_->varCount);
  CV_Assert(missing.empty() || (missing.type() == CV_8U && missing.total() == sample.total()));
  return predictProb(sample.ptr<float>(0), missing.empty() ? nullptr : missing.ptr<std::uint8_t>(0));
}

void RandomForest::write(cv::FileStorage& fs, const std::string& name) const {
  const Impl& m = *impl_;
  const ForestParams& p = m.params;
  fs << name << "{:opencv-ml-random-trees";
  fs << "format" << 1;
  fs << "training_params" << "{";
  fs << "max_depth" << p.maxDepth << "min_sample_count" << p.minSampleCount
     << "regression_accuracy" << static_cast<double>(p.regressionAccuracy) << "use_surrogates" << (p.useSurrogates ? 1 : 0)
     << "max_categories" << p.maxCategories << "calc_var_importance" << (p.calcVarImportance ? 1 : 0)
     << "nactive_vars" << p.nactiveVars << "forest_accuracy" << static_cast<double>(p.forestAccuracy);
  fs << "}";
  fs << "var_count" << m.varCount;
  fs << "var_type" << "[:";
  for (int f = 0; f < m.varCount; ++f) fs << 0;
  fs << 1 << "]";
  fs << "class_labels" << "[:";
  for (float l : m.classLabels) fs << static_cast<double>(l);
  fs << "]";
  fs << "trees" << "[";
  for (const Tree& t : m.trees) {
    fs << "{" << "nodes" << "[";
    for (const Node& n : t.nodes) {
      fs << "{" << "depth" << n.depth << "value" << static_cast<double>(n.value);
      if (n.left >= 0) {
        fs << "default_dir" << (n.defaultLeft ? -1 : 1);
        fs << "splits" << "[";
        for (const Split& s : n.splits) {
          fs << "{:" << "var" << s.var << "quality" << static_cast<double>(s.quality);
          fs << (s.inversed ? "gt" : "le") << static_cast<double>(s.threshold) << "}";
        }
        fs << "]";
      }
      fs << "}";
    }
    fs << "]" << "}";
  }
  fs << "]";
  fs << "oob_error" << static_cast<double>(m.oobError);
  fs << "ntrees" << static_cast<int>(m.trees.size());
  fs << "var_importance" << cv::Mat(static_cast<int>(m.importance.size()), 1, CV_32F,
                                    const_cast<float*>(m.importance.data()));
  fs << "}";
}

namespace {

[[noreturn]] void badLayout(const std::string& what) {
  throw std::runtime_error("Random forest node: " + what);
}

// A number of the document that must be finite (a NaN threshold would send
// every value one way, a NaN label would vote for no class).
double finiteReal(const cv::FileNode& n, const std::string& what) {
  if (!n.isReal() && !n.isInt()) badLayout(what + " is not a number");
  const double v = static_cast<double>(n);
  if (!std::isfinite(v)) badLayout(what + " is not finite");
  return v;
}

int wholeNumber(const cv::FileNode& n, const std::string& what) {
  if (!n.isInt()) badLayout(what + " is not a whole number");
  return static_cast<int>(n);
}

// Rebuilds the child links of a pre-order node list, checking each node's
// depth against its parent's; with an explicit stack, so that no tree is
// too deep to read.
void link(std::vector<Node>& nodes, const std::string& where) {
  if (nodes[0].depth != 0) badLayout(where + ": the root has depth " + std::to_string(nodes[0].depth));
  // Split nodes whose right child is still to come.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) {
      // A node is the left child of the node before it when that one
      // splits, else the right child of the deepest open split.
      const std::size_t before = i - 1;
      std::size_t parent;
      if (!nodes[before].splits.empty()) {
        parent = before;
        nodes[parent].left = static_cast<int>(i);
      } else {
        if (open.empty()) badLayout(where + ": node " + std::to_string(i) + " follows the end of the tree");
        parent = open.back();
        open.pop_back();
        nodes[parent].right = static_cast<int>(i);
      }
      if (nodes[i].depth != nodes[parent].depth + 1)
        badLayout(where + ": node " + std::to_string(i) + " has depth " + std::to_string(nodes[i].depth) +
                  " below a node of depth " + std::to_string(nodes[parent].depth));
    }
    if (!nodes[i].splits.empty()) open.push_back(i);
  }
  // Each split left on the stack has its left child but no right one.
  if (!open.empty() || !nodes.back().splits.empty()) badLayout(where + ": the tree ends inside a split");
}

}  // namespace

void RandomForest::read(const cv::FileNode& node) {
  if (!node.isMap()) badLayout("not a map");
  Impl m;
  const cv::FileNode params = node["training_params"];
  if (params.isMap()) {
    m.params.maxDepth = static_cast<int>(params["max_depth"]);
    m.params.minSampleCount = static_cast<int>(params["min_sample_count"]);
    m.params.regressionAccuracy = static_cast<float>(params["regression_accuracy"]);
    m.params.useSurrogates = static_cast<int>(params["use_surrogates"]) != 0;
    m.params.maxCategories = static_cast<int>(params["max_categories"]);
    m.params.calcVarImportance = static_cast<int>(params["calc_var_importance"]) != 0;
    m.params.nactiveVars = static_cast<int>(params["nactive_vars"]);
    m.params.forestAccuracy = static_cast<float>(params["forest_accuracy"]);
  }
  m.varCount = wholeNumber(node["var_count"], "\"var_count\"");
  // Bounded by what a model's feature list can be; the caller compares it
  // with the features the model names.
  if (m.varCount < 1 || m.varCount > 100000)
    badLayout("\"var_count\" " + std::to_string(m.varCount) + " is out of range (from 1 to 100000)");
  const cv::FileNode varType = node["var_type"];
  if (!varType.empty()) {
    if (!varType.isSeq() || static_cast<int>(varType.size()) != m.varCount + 1)
      badLayout("\"var_type\" does not list var_count + 1 types");
    int k = 0;
    for (const cv::FileNode& v : varType) {
      const int type = wholeNumber(v, "a \"var_type\" entry");
      if (type != (k++ == m.varCount ? 1 : 0)) badLayout("\"var_type\" holds a categorical variable");
    }
  }
  const cv::FileNode labels = node["class_labels"];
  if (!labels.isSeq() || labels.size() == 0) badLayout("no \"class_labels\" list");
  for (const cv::FileNode& l : labels) {
    const float label = static_cast<float>(finiteReal(l, "a class label"));
    if (!m.classLabels.empty() && !(label > m.classLabels.back())) badLayout("class labels out of order");
    m.classLabels.push_back(label);
  }
  const cv::FileNode trees = node["trees"];
  if (!trees.isSeq()) badLayout("no \"trees\" list");
  for (const cv::FileNode& t : trees) {
    const std::string where = "tree " + std::to_string(m.trees.size());
    Tree tree;
    const cv::FileNode nodes = t["nodes"];
    if (!nodes.isSeq() || nodes.size() == 0) badLayout(where + " has no \"nodes\"");
    tree.nodes.reserve(nodes.size());
    for (const cv::FileNode& n : nodes) {
      const std::string at = where + " node " + std::to_string(tree.nodes.size());
      Node out;
      out.depth = wholeNumber(n["depth"], at + " \"depth\"");
      out.value = static_cast<float>(finiteReal(n["value"], at + " \"value\""));
      if (std::find(m.classLabels.begin(), m.classLabels.end(), out.value) == m.classLabels.end())
        badLayout(at + " votes for " + std::to_string(out.value) + ", which is no class label");
      const cv::FileNode splits = n["splits"];
      if (splits.isSeq()) {
        const int dir = wholeNumber(n["default_dir"], at + " \"default_dir\"");
        if (dir != -1 && dir != 1) badLayout(at + " \"default_dir\" is " + std::to_string(dir) + ", not -1 or 1");
        out.defaultLeft = dir < 0;
        for (const cv::FileNode& s : splits) {
          Split split;
          split.var = wholeNumber(s["var"], at + " split \"var\"");
          if (split.var < 0 || split.var >= m.varCount)
            badLayout(at + " split variable " + std::to_string(split.var) + " out of range (from 0 to " +
                      std::to_string(m.varCount - 1) + ")");
          split.quality = static_cast<float>(finiteReal(s["quality"], at + " split \"quality\""));
          const cv::FileNode gt = s["gt"], le = s["le"];
          if (gt.empty() == le.empty()) badLayout(at + " split has not one of \"le\" and \"gt\"");
          split.inversed = !gt.empty();
          split.threshold = static_cast<float>(finiteReal(split.inversed ? gt : le, at + " split threshold"));
          out.splits.push_back(split);
        }
        if (out.splits.empty()) badLayout(at + " is a split node without splits");
        out.primary = out.splits[0];
      } else if (!splits.empty()) {
        badLayout(at + " \"splits\" is not a list");
      }
      tree.nodes.push_back(std::move(out));
    }
    link(tree.nodes, where);
    tree.compile();
    m.trees.push_back(std::move(tree));
  }
  const cv::FileNode ntrees = node["ntrees"];
  if (!ntrees.empty() && wholeNumber(ntrees, "\"ntrees\"") != static_cast<int>(m.trees.size()))
    badLayout("\"ntrees\" says " + std::to_string(static_cast<int>(ntrees)) + " but the list holds " +
              std::to_string(m.trees.size()) + " trees");
  m.oobError = static_cast<float>(finiteReal(node["oob_error"], "\"oob_error\""));
  const cv::FileNode imp = node["var_importance"];
  if (imp.isMap()) {
    cv::Mat mat;
    imp >> mat;
    if (!mat.empty()) {
      if (static_cast<int>(mat.total()) != m.varCount || mat.channels() != 1)
        badLayout("\"var_importance\" holds " + std::to_string(mat.total()) + " values for " +
                  std::to_string(m.varCount) + " variables");
      mat.convertTo(mat, CV_32F);
      m.importance.assign(mat.ptr<float>(0), mat.ptr<float>(0) + mat.total());
      for (float v : m.importance)
        if (!std::isfinite(v)) badLayout("\"var_importance\" holds a value that is not finite");
    }
  } else if (!imp.empty()) {
    badLayout("\"var_importance\" is not a matrix");
  }
  *impl_ = std::move(m);
}

std::string writeForestDocument(const RandomForest& forest) {
  cv::FileStorage fs(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  forest.write(fs, "my_model");
  return fs.releaseAndGetString();
}

void readForestDocument(const std::string& text, RandomForest& forest) {
  // OpenCV's reader is handed only text it was made for.
  checkForestDocument(text);
  try {
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode node = fs["my_model"];
    if (node.empty()) throw std::runtime_error("Random forest document without a \"my_model\" node");
    forest.read(node);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("Random forest document: " + e.msg);
  }
}

}  // namespace model
