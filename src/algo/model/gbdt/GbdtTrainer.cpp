// GbdtTrainer.cpp: histograms per leaf (the smaller child built, the larger
// one the parent's minus it), best split per feature, leaf-wise growth.
// An iteration's class trees grow side by side, so that each step's
// (tree, feature) tasks make one job for the threads; scores and metrics are
// spread by fixed row blocks. Every sum runs in one fixed order, so the trees
// do not depend on how many threads there are.
#include "algo/model/gbdt/GbdtTrainer.h"
#include "algo/model/gbdt/TrainerWorkers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gbdt {
namespace {

constexpr double kEpsilon = 1e-15;
// Metric sums run over blocks of kRowBlock rows, added in block order; the
// per-row work of a job is spread in smaller pieces, since our sets have a
// few thousand rows and one block would keep all of it on one thread.
constexpr std::size_t kRowBlock = 4096;
constexpr std::size_t kRowPiece = 512;
// Categorical splits, as LightGBM's defaults: at most this many categories
// on the left, smoothed ordering, extra L2 penalty, one-vs-rest for few, and
// split points at least this many rows apart.
constexpr int kMaxCatThreshold = 32;
constexpr double kCatSmooth = 10.0;
constexpr double kCatL2 = 10.0;
constexpr int kMaxCatToOneHot = 4;
constexpr int kMinDataPerGroup = 100;
constexpr int kMaxBin = 255;
// Below this many histogram updates and bin visits a step's features are
// done on the calling thread: handing them to the workers would cost more.
// The workers watch for jobs, so handing out costs microseconds, not a
// wake-up: even a step with one leaf of a few rows pays for it.
constexpr std::size_t kSerialWork = 1 << 13;

// splitmix64: a small generator whose sequence is the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

std::string formatDouble(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

double thresholdL1(double g, double l1) {
  const double r = std::fabs(g) - l1;
  return r > 0 ? (g > 0 ? r : -r) : 0.0;
}

int parseInt(const std::map<std::string, std::string>& p, const char* key, int fallback) {
  auto it = p.find(key);
  if (it == p.end()) return fallback;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(it->second.c_str(), &end, 10);
  if (end == it->second.c_str() || errno != 0 || v < INT32_MIN || v > INT32_MAX)
    throw std::invalid_argument(std::string("booster parameter ") + key + ": " + it->second + " is not a whole number");
  return static_cast<int>(v);
}

double parseReal(const std::map<std::string, std::string>& p, const char* key, double fallback) {
  auto it = p.find(key);
  if (it == p.end()) return fallback;
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  if (end == it->second.c_str()) throw std::invalid_argument(std::string("booster parameter ") + key + ": " + it->second + " is not a number");
  return v;
}

// The first key of `names` present in `p` (LightGBM's aliases).
const char* alias(const std::map<std::string, std::string>& p, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (p.count(n)) return n;
  return *names.begin();
}

BinMapper numericalMapper(std::vector<double>& values, bool hasNaN) {
  BinMapper m;
  m.hasNaN = hasNaN;
  std::sort(values.begin(), values.end());
  std::vector<double> distinct;
  std::vector<std::size_t> counts;
  for (double v : values) {
    if (!distinct.empty() && distinct.back() == v)
      ++counts.back();
    else
      distinct.push_back(v), counts.push_back(1);
  }
  const int maxValueBins = kMaxBin - (hasNaN ? 1 : 0);
  auto boundary = [](double a, double b) {
    if (std::isinf(b)) return a;
    if (std::isinf(a)) return b;  // only -inf below: any finite bound between
    const double mid = a + (b - a) / 2;
    return mid < b ? mid : a;
  };
  if (static_cast<int>(distinct.size()) <= maxValueBins) {
    for (std::size_t i = 0; i + 1 < distinct.size(); ++i) m.upper.push_back(boundary(distinct[i], distinct[i + 1]));
  } else {
    // Bins of about equal counts, a value never split across two. A value
    // holding at least the mean share of a bin gets a bin of its own, and
    // the other values share the remaining bins, the target being the rows
    // not yet binned over the bins left: so no bin is wasted on a value that
    // would overfill it.
    std::vector<bool> heavy(distinct.size(), false);
    double light = static_cast<double>(values.size());
    int lightBins = maxValueBins;
    for (bool found = true; found;) {
      found = false;
      for (std::size_t i = 0; i < distinct.size(); ++i)
        if (!heavy[i] && lightBins > 1 && static_cast<double>(counts[i]) >= light / lightBins) {
          heavy[i] = true, found = true;
          light -= static_cast<double>(counts[i]);
          --lightBins;
        }
    }
    double filled = 0;
    auto close = [&](std::size_t i, bool lightBin) {
      if (static_cast<int>(m.upper.size()) >= maxValueBins - 1) return;
      m.upper.push_back(boundary(distinct[i], distinct[i + 1]));
      if (lightBin) light -= filled, lightBins = std::max(1, lightBins - 1);
      filled = 0;
    };
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (heavy[i]) {
        if (filled > 0) close(i - 1, true);
        if (i + 1 < distinct.size()) close(i, false);
        continue;
      }
      filled += static_cast<double>(counts[i]);
      if (i + 1 < distinct.size() && filled >= light / lightBins) close(i, true);
    }
  }
  m.upper.push_back(std::numeric_limits<double>::infinity());
  m.numBins = static_cast<int>(m.upper.size()) + (hasNaN ? 1 : 0);
  return m;
}

BinMapper categoricalMapper(const std::vector<double>& values) {
  BinMapper m;
  m.categorical = true;
  int top = -1;
  for (double v : values)
    if (v > -1 && v < kMaxBin - 1) top = std::max(top, static_cast<int>(v));
  m.numBins = top + 2;  // categories 0 .. top, then "other"
  return m;
}

}  // namespace

int BinMapper::bin(double v) const {
  if (categorical) {
    if (std::isnan(v) || v <= -1 || v >= numBins - 1) return numBins - 1;
    return static_cast<int>(v);
  }
  if (std::isnan(v)) {
    if (hasNaN) return numBins - 1;
    v = 0.0;  // as the model reads NaN at a split without missing values
  }
  return static_cast<int>(std::lower_bound(upper.begin(), upper.end(), v) - upper.begin());
}

std::map<std::string, std::string> parseParameterText(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// ---------------------------------------------------------------- Dataset

void Dataset::setWeights(const std::vector<float>& weights) {
  if (weights.size() != labels_.size())
    throw std::runtime_error(path_ + ": " + std::to_string(weights.size()) + " weights for " +
                             std::to_string(labels_.size()) + " rows");
  weights_ = weights;
}

std::unique_ptr<Dataset> Dataset::fromCsv(const std::string& path, const std::string& parameters,
                                          const Dataset* reference, int numClass) {
  const auto p = parseParameterText(parameters);
  auto fail = [&](const std::string& what) { throw std::runtime_error(path + ": " + what); };
  if (parseInt(p, "label_column", 0) != 0) fail("only label_column 0 is read");
  std::string text;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail(std::string("cannot open: ") + std::strerror(errno));
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) fail("cannot read");
  }
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) starts.push_back(at);
    at = nl + 1;
  }
  if (p.count("header") && p.at("header") == "true" && !starts.empty()) starts.erase(starts.begin());

  auto ds = std::make_unique<Dataset>();
  ds->path_ = path;
  const std::size_t n = starts.size();
  int columns = -1;
  std::vector<double> row;
  // Parses line i into the label and `row`.
  auto parseLine = [&](std::size_t i, std::int32_t& label) {
    row.clear();
    const char* s = text.c_str() + starts[i];
    const char* lineEnd = std::strchr(s, '\n');
    if (!lineEnd) lineEnd = text.c_str() + text.size();
    char* end = nullptr;
    const long l = std::strtol(s, &end, 10);
    if (end == s || (*end != ',' && end != lineEnd) || l < 0 || l >= numClass)
      fail("line " + std::to_string(i + 1) + ": the label is not a class 0 .. " + std::to_string(numClass - 1));
    label = static_cast<std::int32_t>(l);
    for (s = end; s < lineEnd && *s == ',';) {
      ++s;
      const double v = std::strtod(s, &end);
      if (end == s) fail("line " + std::to_string(i + 1) + ": a value is not a number");
      row.push_back(v);
      s = end;
      if (s < lineEnd && *s == '\r') ++s;
    }
    if (s != lineEnd) fail("line " + std::to_string(i + 1) + ": text after the values");
    if (columns < 0) columns = static_cast<int>(row.size());
    if (static_cast<int>(row.size()) != columns)
      fail("line " + std::to_string(i + 1) + " has " + std::to_string(row.size()) + " values, the first had " +
           std::to_string(columns));
  };

  std::int32_t label = 0;
  if (reference) {
    ds->mappers_ = reference->mappers_;
    columns = reference->numFeatures();
  } else {
    std::vector<bool> categorical;
    std::vector<int> catIndices;
    if (auto it = p.find("categorical_feature"); it != p.end()) {
      std::istringstream in(it->second);
      std::string piece;
      while (std::getline(in, piece, ','))
        if (!piece.empty()) catIndices.push_back(std::atoi(piece.c_str()));
    }
    const std::size_t sampleSize = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, parseInt(p, "subsample_for_bin", 200000))));
    std::vector<std::vector<double>> sample;
    std::vector<bool> nan;
    for (std::size_t k = 0; k < sampleSize; ++k) {
      parseLine(static_cast<std::size_t>((static_cast<unsigned __int128>(k) * n) / sampleSize), label);
      if (sample.empty()) sample.resize(row.size()), nan.assign(row.size(), false);
      for (std::size_t f = 0; f < row.size(); ++f) {
        if (std::isnan(row[f]))
          nan[f] = true;
        else
          sample[f].push_back(row[f]);
      }
    }
    if (columns < 0) columns = 0;
    categorical.assign(columns, false);
    for (int c : catIndices)
      if (c >= 0 && c < columns) categorical[c] = true;
    for (int f = 0; f < columns; ++f)
      ds->mappers_.push_back(categorical[f] ? categoricalMapper(sample[f]) : numericalMapper(sample[f], nan[f]));
  }
  ds->labels_.resize(n);
  ds->bins_.assign(columns, std::vector<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    parseLine(i, ds->labels_[i]);
    for (int f = 0; f < columns; ++f) ds->bins_[f][i] = static_cast<std::uint8_t>(ds->mappers_[f].bin(row[f]));
  }
  return ds;
}

// ---------------------------------------------------------------- Booster

namespace {

struct Tree {
  int numLeaves = 1;
  std::vector<int> feature, bin;  // per internal node
  std::vector<bool> defaultLeft;
  std::vector<std::vector<bool>> leftBins;  // categorical nodes: bins going left
  std::vector<int> left, right;
  std::vector<double> gain, internalValue, internalWeight;
  std::vector<int> internalCount;
  std::vector<double> leafValue, leafWeight;
  std::vector<int> leafCount;

  // The leaf a binned row reaches.
  int leafOf(const std::vector<std::vector<std::uint8_t>>& bins, const std::vector<BinMapper>& mappers,
             std::size_t row) const {
    if (numLeaves == 1) return 0;
    int at = 0;
    while (at >= 0) {
      const int f = feature[at];
      const int b = bins[f][row];
      bool goLeft;
      if (mappers[f].categorical)
        goLeft = leftBins[at][b];
      else if (mappers[f].hasNaN && b == mappers[f].numBins - 1)
        goLeft = defaultLeft[at];
      else
        goLeft = b <= bin[at];
      at = goLeft ? left[at] : right[at];
    }
    return ~at;
  }
};

struct SplitInfo {
  double gain = -std::numeric_limits<double>::infinity();
  int feature = -1;
  int bin = -1;
  bool defaultLeft = false;
  std::vector<bool> leftBins;
  double leftG = 0, leftH = 0, rightG = 0, rightH = 0;
  int leftCount = 0, rightCount = 0;
  bool valid() const { return feature >= 0; }
};

// One histogram bin: the sums of a leaf's rows that fall in it.
struct HistBin {
  double g, h;
  std::int64_t count;
};

// A histogram over all features' bins; only the ranges of the features a
// tree uses are ever written or read, so a new one is not cleared.
using Histogram = std::unique_ptr<HistBin[]>;

struct Leaf {
  std::vector<std::uint32_t> rows;
  double sumG = 0, sumH = 0;
  int count = 0;
  int depth = 0;
  Histogram hist;
  SplitInfo best;
  bool splittable = false;  // depth and size allow a split
};

}  // namespace

struct Booster::Impl {
  const Dataset& train;
  std::vector<const Dataset*> sets;  // 0 training, then validation sets
  int numClass = 4;
  double learningRate = 0.1;
  int numLeaves = 31, maxDepth = -1, minDataInLeaf = 20;
  double minSumHessian = 1e-3, minGain = 0, l1 = 0, l2 = 0;
  double featureFraction = 1, baggingFraction = 1;
  int baggingFreq = 0;
  std::vector<std::string> metrics;
  std::unique_ptr<TrainerWorkers> workers;
  Random random{0};

  std::vector<std::size_t> binOffset;  // per feature, into a histogram
  std::size_t totalBins = 0;
  std::vector<std::vector<double>> scores;  // per set: rows x classes
  std::vector<Tree> trees;
  std::vector<std::uint32_t> bag;
  std::vector<double> grad, hess;  // classes x rows, one class's values together
  std::vector<Histogram> histPool;  // histograms of finished leaves, reused
  mutable bool metricsReady = false;
  mutable std::vector<std::vector<double>> metricValues;  // per set
  mutable std::vector<std::vector<double>> rowLoss, rowError;  // per set, per row

  Impl(const Dataset& t, const std::map<std::string, std::string>& p) : train(t) {
    const std::string objective = p.count("objective") ? p.at("objective") : "multiclass";
    if (objective != "multiclass" && objective != "softmax")
      throw std::invalid_argument("booster parameter objective: only multiclass (softmax) is trained, not " + objective);
    numClass = parseInt(p, "num_class", 1);
    if (numClass < 2) throw std::invalid_argument("booster parameter num_class must be at least 2");
    learningRate = parseReal(p, alias(p, {"learning_rate", "eta", "shrinkage_rate"}), 0.1);
    numLeaves = parseInt(p, alias(p, {"num_leaves", "max_leaves"}), 31);
    maxDepth = parseInt(p, "max_depth", -1);
    minDataInLeaf = parseInt(p, alias(p, {"min_data_in_leaf", "min_child_samples"}), 20);
    minSumHessian = parseReal(p, alias(p, {"min_sum_hessian_in_leaf", "min_child_weight"}), 1e-3);
    minGain = parseReal(p, alias(p, {"min_gain_to_split", "min_split_gain"}), 0);
    l1 = parseReal(p, alias(p, {"lambda_l1", "reg_alpha"}), 0);
    l2 = parseReal(p, alias(p, {"lambda_l2", "reg_lambda"}), 0);
    featureFraction = parseReal(p, alias(p, {"feature_fraction", "colsample_bytree"}), 1);
    baggingFraction = parseReal(p, alias(p, {"bagging_fraction", "subsample"}), 1);
    baggingFreq = parseInt(p, alias(p, {"bagging_freq", "subsample_freq"}), 0);
    random = Random(static_cast<std::uint64_t>(parseInt(p, alias(p, {"seed", "random_state"}), 0)));
    int threads = parseInt(p, alias(p, {"num_threads", "nthread"}), 0);
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::make_unique<TrainerWorkers>(threads);
    std::string metricText = p.count("metric") ? p.at("metric") : "multi_logloss";
    std::istringstream in(metricText);
    for (std::string m; std::getline(in, m, ',');)
      if (!m.empty() && std::find(metrics.begin(), metrics.end(), m) == metrics.end()) metrics.push_back(m);
    if (numLeaves < 2) numLeaves = 2;

    for (const BinMapper& m : train.mappers_) {
      binOffset.push_back(totalBins);
      totalBins += static_cast<std::size_t>(m.numBins);
    }
    sets.push_back(&train);
    scores.emplace_back(train.numRows() * numClass, 0.0);
    grad.resize(train.numRows() * numClass);
    hess.resize(train.numRows() * numClass);
    bag.resize(train.numRows());
    std::iota(bag.begin(), bag.end(), 0u);
  }

  double weight(const Dataset& d, std::size_t r) const { return d.weights_.empty() ? 1.0 : d.weights_[r]; }

  double leafScore(double g, double h, double lambda) const {
    const double t = thresholdL1(g, l1);
    return t * t / (h + lambda);
  }
  double leafOutput(double g, double h) const { return -thresholdL1(g, l1) / (h + l2); }

  Histogram newHistogram() {
    if (histPool.empty()) return Histogram(new HistBin[totalBins]);
    Histogram h = std::move(histPool.back());
    histPool.pop_back();
    return h;
  }
  void freeHistogram(Histogram& h) {
    if (h) histPool.push_back(std::move(h));
  }

  // One feature's bins of the leaf's histogram, its rows in row order.
  void buildFeature(Leaf& leaf, int f, const double* g, const double* h) const {
    HistBin* out = leaf.hist.get() + binOffset[f];
    std::fill(out, out + train.mappers_[f].numBins, HistBin{0.0, 0.0, 0});
    const std::uint8_t* bins = train.bins_[f].data();
    for (std::uint32_t r : leaf.rows) {
      HistBin& b = out[bins[r]];
      b.g += g[r];
      b.h += h[r];
      ++b.count;
    }
  }

  void subtractFeature(const Leaf& parent, const Leaf& small, Leaf& large, int f) const {
    const std::size_t at = binOffset[f], end = at + train.mappers_[f].numBins;
    for (std::size_t b = at; b < end; ++b) {
      const HistBin& p = parent.hist[b];
      const HistBin& s = small.hist[b];
      large.hist[b] = HistBin{p.g - s.g, p.h - s.h, p.count - s.count};
    }
  }

  bool allowed(double h, std::int64_t count) const { return count >= minDataInLeaf && h >= minSumHessian; }

  void consider(SplitInfo& best, const Leaf& leaf, double gl, double hl, std::int64_t cl, double lambda,
                double parentScore, int f, int bin, bool defaultLeft, const std::vector<bool>* leftBins) const {
    const double gr = leaf.sumG - gl, hr = leaf.sumH - hl;
    const std::int64_t cr = leaf.count - cl;
    if (!allowed(hl, cl) || !allowed(hr, cr)) return;
    const double gain = leafScore(gl, hl, lambda) + leafScore(gr, hr, lambda) - parentScore;
    if (!(gain > minGain) || !(gain > best.gain)) return;
    best.gain = gain;
    best.feature = f;
    best.bin = bin;
    best.defaultLeft = defaultLeft;
    if (leftBins) best.leftBins = *leftBins;
    best.leftG = gl, best.leftH = hl, best.leftCount = static_cast<int>(cl);
    best.rightG = gr, best.rightH = hr, best.rightCount = static_cast<int>(cr);
  }

  SplitInfo bestForFeature(const Leaf& leaf, int f) const {
    SplitInfo best;
    const BinMapper& m = train.mappers_[f];
    const HistBin* hb = leaf.hist.get() + binOffset[f];
    const double parentScore = leafScore(leaf.sumG, leaf.sumH, l2);
    if (!m.categorical) {
      const int valueBins = m.numBins - (m.hasNaN ? 1 : 0);
      const int nanBin = m.hasNaN ? m.numBins - 1 : -1;
      const bool nanHere = nanBin >= 0 && hb[nanBin].count > 0;
      for (int side = 0; side < (nanHere ? 2 : 1); ++side) {
        const bool nanLeft = side == 1;
        double gl = nanLeft ? hb[nanBin].g : 0, hl = nanLeft ? hb[nanBin].h : 0;
        std::int64_t cl = nanLeft ? hb[nanBin].count : 0;
        for (int b = 0; b + 1 < valueBins; ++b) {
          gl += hb[b].g, hl += hb[b].h, cl += hb[b].count;
          if (hb[b].count == 0 && b > 0) continue;  // the same split as the bin before
          if (!allowed(hl, cl)) continue;
          // The right side only shrinks from here on.
          const double hr = leaf.sumH - hl;
          if (!allowed(hr, leaf.count - cl)) break;
          const double gain = leafScore(gl, hl, l2) + leafScore(leaf.sumG - gl, hr, l2) - parentScore;
          if (gain > minGain && gain > best.gain) consider(best, leaf, gl, hl, cl, l2, parentScore, f, b, nanLeft, nullptr);
        }
      }
      return best;
    }
    // Categorical: the categories present, ordered by their mean gradient;
    // prefixes from either end go left. "Other" always goes right.
    std::vector<int> cats;
    for (int b = 0; b + 1 < m.numBins; ++b)
      if (hb[b].count > 0) cats.push_back(b);
    if (cats.size() < 2 && !(cats.size() == 1 && hb[m.numBins - 1].count > 0)) return best;
    std::vector<bool> leftBins(m.numBins, false);
    if (static_cast<int>(cats.size()) <= kMaxCatToOneHot) {
      for (int b : cats) {
        std::fill(leftBins.begin(), leftBins.end(), false);
        leftBins[b] = true;
        consider(best, leaf, hb[b].g, hb[b].h, hb[b].count, l2, parentScore, f, b, false, &leftBins);
      }
      return best;
    }
    // Grouping: a category with too few rows for its mean gradient to mean
    // anything is never put on the left by it; it stays with "other".
    cats.erase(std::remove_if(cats.begin(), cats.end(), [&](int b) { return hb[b].count < kCatSmooth; }), cats.end());
    if (cats.empty()) return best;
    // The groups' extra L2 penalty is a cost of the grouped split: its
    // children, scored with it, must gain over the unsplit leaf as it
    // stands, scored with its own penalty only.
    const double lambda = l2 + kCatL2;
    std::stable_sort(cats.begin(), cats.end(), [&](int a, int b) {
      return hb[a].g / (hb[a].h + kCatSmooth) < hb[b].g / (hb[b].h + kCatSmooth);
    });
    const int limit = std::min<int>(kMaxCatThreshold, static_cast<int>(cats.size()) - 1);
    for (int dir = 0; dir < 2; ++dir) {
      std::fill(leftBins.begin(), leftBins.end(), false);
      double gl = 0, hl = 0;
      std::int64_t cl = 0, group = 0;
      for (int k = 0; k < limit; ++k) {
        const int b = dir == 0 ? cats[k] : cats[cats.size() - 1 - k];
        leftBins[b] = true;
        gl += hb[b].g, hl += hb[b].h, cl += hb[b].count;
        // A split point only after enough rows since the last one, so that
        // rare categories do not get a split of their own.
        group += hb[b].count;
        if (group < kMinDataPerGroup) continue;
        group = 0;
        consider(best, leaf, gl, hl, cl, lambda, parentScore, f, -1, false, &leftBins);
      }
    }
    return best;
  }

  void markSplittable(Leaf& leaf) const {
    leaf.best = SplitInfo();
    leaf.splittable = !(maxDepth > 0 && leaf.depth >= maxDepth) && leaf.count >= 2 * minDataInLeaf &&
                      leaf.sumH >= 2 * minSumHessian;
  }

  // The best of the features' splits, in feature order: ties go to the lower
  // feature.
  static void pickBest(Leaf& leaf, std::vector<SplitInfo>& perFeature) {
    for (SplitInfo& s : perFeature)
      if (s.valid() && s.gain > leaf.best.gain) leaf.best = std::move(s);
  }

  bool goesLeft(const SplitInfo& s, std::uint32_t row) const {
    const BinMapper& m = train.mappers_[s.feature];
    const int b = train.bins_[s.feature][row];
    if (m.categorical) return s.leftBins[b];
    if (m.hasNaN && b == m.numBins - 1) return s.defaultLeft;
    return b <= s.bin;
  }

  std::vector<int> sampleFeatures() {
    const int n = train.numFeatures();
    std::vector<int> all(n);
    std::iota(all.begin(), all.end(), 0);
    if (featureFraction >= 1.0) return all;
    const int keep = std::max(1, static_cast<int>(std::lround(n * featureFraction)));
    for (int i = 0; i < keep; ++i) {
      const int j = i + static_cast<int>(random.next() % static_cast<std::uint64_t>(n - i));
      std::swap(all[i], all[j]);
    }
    all.resize(keep);
    std::sort(all.begin(), all.end());
    return all;
  }

  // One class's tree while it grows. The trees of an iteration grow side by
  // side: each step splits one leaf of every tree still growing, and all
  // their (tree, feature) histogram and split-search tasks run as one job.
  struct Grower {
    std::vector<int> features;
    const double* g = nullptr;
    const double* h = nullptr;
    std::vector<Leaf> leaves;
    Tree tree;
    std::vector<int> leafParent;  // node whose child the leaf is, -1 for the root
    std::vector<bool> leafIsLeft;
    std::vector<SplitInfo> splitsL, splitsR;  // per feature of the step
    bool growing = false;
    int pick = -1;  // the leaf being split, -1 while the root is built
    Leaf l, r;
    Leaf* small = nullptr;
    Leaf* large = nullptr;
  };

  void startTree(Grower& w, std::size_t cls) {
    const std::size_t n = train.numRows();
    w.g = grad.data() + cls * n;
    w.h = hess.data() + cls * n;
    w.leaves.clear();
    w.leaves.emplace_back();
    Leaf& root = w.leaves[0];
    root.rows = bag;
    for (std::uint32_t r : root.rows) root.sumG += w.g[r], root.sumH += w.h[r];
    root.count = static_cast<int>(root.rows.size());
    w.leafParent.assign(1, -1);
    w.leafIsLeft.assign(1, false);
    w.pick = -1;
    // A root too small or too light to split needs no histogram: the tree
    // stays one leaf.
    markSplittable(root);
    w.growing = !w.features.empty() && !root.rows.empty() && root.splittable;
    if (!w.growing) return;
    root.hist = newHistogram();
    w.splitsL.assign(w.features.size(), SplitInfo());
    w.splitsR.assign(w.features.size(), SplitInfo());
  }

  // The histogram and split-search work of one feature of a tree's step.
  void featureTask(Grower& w, std::size_t k) {
    const int f = w.features[k];
    if (w.pick < 0) {
      Leaf& root = w.leaves[0];
      buildFeature(root, f, w.g, w.h);
      if (root.splittable) w.splitsL[k] = bestForFeature(root, f);
      return;
    }
    // The smaller child's bins from its rows, the larger one's as the
    // parent's minus them.
    buildFeature(*w.small, f, w.g, w.h);
    subtractFeature(*w.large, *w.small, *w.large, f);
    if (w.l.splittable) w.splitsL[k] = bestForFeature(w.l, f);
    if (w.r.splittable) w.splitsR[k] = bestForFeature(w.r, f);
  }

  // Picks the leaf of the highest gain and records its split in the tree;
  // false when no leaf can be split or the tree is full. splitRows then
  // parts its rows.
  bool beginSplit(Grower& w) {
    if (static_cast<int>(w.leaves.size()) >= numLeaves) return false;
    int pick = -1;
    for (std::size_t i = 0; i < w.leaves.size(); ++i)
      if (w.leaves[i].best.valid() && (pick < 0 || w.leaves[i].best.gain > w.leaves[pick].best.gain))
        pick = static_cast<int>(i);
    if (pick < 0) return false;
    Tree& tree = w.tree;
    const int node = static_cast<int>(tree.feature.size());
    Leaf& parent = w.leaves[pick];
    const SplitInfo& s = parent.best;
    const BinMapper& m = train.mappers_[s.feature];
    tree.feature.push_back(s.feature);
    tree.bin.push_back(s.bin);
    tree.defaultLeft.push_back(s.defaultLeft);
    tree.leftBins.push_back(m.categorical ? s.leftBins : std::vector<bool>());
    tree.gain.push_back(s.gain);
    tree.internalValue.push_back(leafOutput(parent.sumG, parent.sumH));
    tree.internalWeight.push_back(parent.sumH);
    tree.internalCount.push_back(parent.count);
    tree.left.push_back(~pick);
    tree.right.push_back(~static_cast<int>(w.leaves.size()));
    if (w.leafParent[pick] >= 0) (w.leafIsLeft[pick] ? tree.left : tree.right)[w.leafParent[pick]] = node;
    w.leafParent[pick] = node, w.leafIsLeft[pick] = true;
    w.leafParent.push_back(node), w.leafIsLeft.push_back(false);
    w.pick = pick;
    return true;
  }

  // Parts the picked leaf's rows into the two children. Touches only this
  // tree's grower, so the trees of a step part their rows on any threads;
  // the smaller child's histogram is taken from the pool afterwards.
  void splitRows(Grower& w) const {
    Leaf& parent = w.leaves[w.pick];
    const SplitInfo& s = parent.best;
    Leaf& l = w.l;
    Leaf& r = w.r;
    l = Leaf(), r = Leaf();
    l.depth = r.depth = parent.depth + 1;
    l.rows.reserve(s.leftCount), r.rows.reserve(s.rightCount);
    for (std::uint32_t row : parent.rows) (goesLeft(s, row) ? l.rows : r.rows).push_back(row);
    l.sumG = s.leftG, l.sumH = s.leftH, l.count = static_cast<int>(l.rows.size());
    r.sumG = s.rightG, r.sumH = s.rightH, r.count = static_cast<int>(r.rows.size());
    w.small = l.count <= r.count ? &l : &r;
    w.large = l.count <= r.count ? &r : &l;
    w.large->hist = std::move(parent.hist);
    markSplittable(l);
    markSplittable(r);
    for (std::size_t k = 0; k < w.features.size(); ++k) w.splitsL[k] = SplitInfo(), w.splitsR[k] = SplitInfo();
  }

  void endStep(Grower& w) {
    if (w.pick < 0) {
      pickBest(w.leaves[0], w.splitsL);
      return;
    }
    pickBest(w.l, w.splitsL);
    pickBest(w.r, w.splitsR);
    w.leaves[w.pick] = std::move(w.l);
    w.leaves.push_back(std::move(w.r));
    w.small = w.large = nullptr;
  }

  Tree finishTree(Grower& w) {
    Tree tree = std::move(w.tree);
    tree.numLeaves = static_cast<int>(w.leaves.size());
    for (Leaf& leaf : w.leaves) {
      freeHistogram(leaf.hist);
      tree.leafValue.push_back(leafOutput(leaf.sumG, leaf.sumH));
      tree.leafWeight.push_back(leaf.sumH);
      tree.leafCount.push_back(leaf.count);
    }
    return tree;
  }

  // Runs every growing tree's feature tasks of the current step as one job.
  void runStep(std::vector<Grower>& growers) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tasks;
    std::size_t work = 0;
    for (std::size_t t = 0; t < growers.size(); ++t) {
      Grower& w = growers[t];
      // Children that cannot split need no histograms.
      if (!w.growing || (w.pick >= 0 && !w.l.splittable && !w.r.splittable)) continue;
      const std::size_t rows = (w.pick < 0 ? w.leaves[0] : *w.small).rows.size();
      work += w.features.size() * (rows + 2 * kMaxBin);
      for (std::size_t k = 0; k < w.features.size(); ++k)
        tasks.emplace_back(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(k));
    }
    auto task = [&](std::size_t i) { featureTask(growers[tasks[i].first], tasks[i].second); };
    if (work < kSerialWork) {
      for (std::size_t i = 0; i < tasks.size(); ++i) task(i);
    } else {
      workers->run(tasks.size(), task);
    }
    for (Grower& w : growers)
      if (w.growing) endStep(w);
  }

  // The iteration's trees, one per class.
  std::vector<Tree> growTrees() {
    std::vector<Grower> growers(numClass);
    // Feature draws in class order, as the trees were grown one by one.
    for (Grower& w : growers) w.features = sampleFeatures();
    for (int k = 0; k < numClass; ++k) startTree(growers[k], k);
    runStep(growers);
    std::vector<Grower*> splitting;
    for (;;) {
      splitting.clear();
      for (Grower& w : growers)
        if (w.growing && (w.growing = beginSplit(w))) splitting.push_back(&w);
      if (splitting.empty()) break;
      workers->run(splitting.size(), [&](std::size_t i) { splitRows(*splitting[i]); });
      for (Grower* w : splitting) w->small->hist = newHistogram();
      runStep(growers);
    }
    std::vector<Tree> trees;
    for (Grower& w : growers) trees.push_back(finishTree(w));
    return trees;
  }

  // Adds (sign 1) or removes (-1) the values of one iteration's trees (one
  // per class, from `first`) to every set's scores, all sets' row blocks in
  // one job.
  void applyIteration(const Tree* first, double sign) {
    const auto tasks = rowPieces();
    workers->run(tasks.size(), [&](std::size_t i) {
      const Dataset& d = *sets[tasks[i].first];
      std::vector<double>& sc = scores[tasks[i].first];
      const std::size_t end = std::min(d.numRows(), (tasks[i].second + 1) * kRowPiece);
      for (std::size_t r = tasks[i].second * kRowPiece; r < end; ++r)
        for (int k = 0; k < numClass; ++k)
          sc[r * numClass + k] += sign * first[k].leafValue[first[k].leafOf(d.bins_, d.mappers_, r)];
    });
    metricsReady = false;
  }

  void softmax(const double* s, double* p) const {
    double top = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < numClass; ++k) {
      p[k] = s[k];
      top = std::max(top, p[k]);
    }
    double sum = 0;
    for (int k = 0; k < numClass; ++k) sum += p[k] = std::exp(p[k] - top);
    for (int k = 0; k < numClass; ++k) p[k] /= sum;
  }

  bool update() {
    const std::size_t n = train.numRows();
    const std::size_t iteration = trees.size() / numClass;
    if (n == 0) throw std::runtime_error("the training data has no rows");
    // Softmax boosting starts from equal scores: no start score from the
    // class shares, which only the one-versus-rest and binary objectives use.
    if (baggingFraction < 1.0 && baggingFreq > 0 && iteration % baggingFreq == 0) {
      bag.clear();
      for (std::uint32_t r = 0; r < n; ++r)
        if (random.uniform() < baggingFraction) bag.push_back(r);
    }
    const double factor = static_cast<double>(numClass) / (numClass - 1);
    workers->run((n + kRowPiece - 1) / kRowPiece, [&](std::size_t piece) {
      std::vector<double> p(numClass);
      const std::size_t end = std::min(n, (piece + 1) * kRowPiece);
      for (std::size_t r = piece * kRowPiece; r < end; ++r) {
        softmax(&scores[0][r * numClass], p.data());
        const double w = weight(train, r);
        for (int k = 0; k < numClass; ++k) {
          grad[k * n + r] = (p[k] - (train.labels_[r] == k ? 1.0 : 0.0)) * w;
          hess[k * n + r] = factor * p[k] * (1.0 - p[k]) * w;
        }
      }
    });
    std::vector<Tree> grown = growTrees();
    bool anySplit = false;
    for (const Tree& t : grown) anySplit = anySplit || t.numLeaves > 1;
    if (!anySplit && iteration > 0) return true;
    for (Tree& t : grown) {
      for (double& v : t.leafValue) v *= learningRate;
      for (double& v : t.internalValue) v *= learningRate;
    }
    applyIteration(grown.data(), 1.0);
    for (Tree& t : grown) trees.push_back(std::move(t));
    return !anySplit;
  }

  void rollback() {
    if (trees.empty()) return;
    applyIteration(&trees[trees.size() - numClass], -1.0);
    trees.resize(trees.size() - numClass);
  }

  // The metrics of every set, computed together on the first request after
  // the scores change: the driver asks for each set every iteration.
  std::vector<double> evaluate(int set) const {
    if (set < 0 || set >= static_cast<int>(sets.size())) throw std::out_of_range("no evaluation set " + std::to_string(set));
    if (!metricsReady) computeMetrics();
    return metricValues[set];
  }

  // Every set's (set, piece) pairs, in set and row order.
  std::vector<std::pair<std::size_t, std::size_t>> rowPieces() const {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t s = 0; s < sets.size(); ++s)
      for (std::size_t b = 0; b * kRowPiece < sets[s]->numRows(); ++b) pieces.emplace_back(s, b);
    return pieces;
  }

  // Each row's weighted loss and error in parallel, then their sums in row
  // order within blocks of kRowBlock and over the blocks in order, so the
  // values do not depend on the threads.
  void computeMetrics() const {
    rowLoss.resize(sets.size()), rowError.resize(sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s)
      rowLoss[s].resize(sets[s]->numRows()), rowError[s].resize(sets[s]->numRows());
    const auto tasks = rowPieces();
    workers->run(tasks.size(), [&](std::size_t i) {
      const std::size_t set = tasks[i].first;
      const Dataset& d = *sets[set];
      const std::vector<double>& sc = scores[set];
      std::vector<double> p(numClass);
      const std::size_t end = std::min(d.numRows(), (tasks[i].second + 1) * kRowPiece);
      for (std::size_t r = tasks[i].second * kRowPiece; r < end; ++r) {
        softmax(&sc[r * numClass], p.data());
        const double w = weight(d, r);
        const int y = d.labels_[r];
        rowLoss[set][r] = -std::log(std::max(p[y], kEpsilon)) * w;
        bool wrong = false;
        for (int k = 0; k < numClass; ++k)
          if (k != y && p[k] >= p[y]) wrong = true;
        rowError[set][r] = wrong ? w : 0.0;
      }
    });
    metricValues.assign(sets.size(), {});
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const Dataset& d = *sets[s];
      double l = 0, e = 0, w = 0;
      for (std::size_t at = 0; at < d.numRows(); at += kRowBlock) {
        double blockLoss = 0, blockError = 0, blockWeight = 0;
        for (std::size_t r = at; r < std::min(d.numRows(), at + kRowBlock); ++r)
          blockLoss += rowLoss[s][r], blockError += rowError[s][r], blockWeight += weight(d, r);
        l += blockLoss, e += blockError, w += blockWeight;
      }
      for (const std::string& m : metrics) {
        if (m == "multi_logloss")
          metricValues[s].push_back(l / w);
        else if (m == "multi_error")
          metricValues[s].push_back(e / w);
        else
          metricValues[s].push_back(std::numeric_limits<double>::quiet_NaN());  // not computed here
      }
    }
    metricsReady = true;
  }

  std::string text() const {
    const int features = train.numFeatures();
    std::string out = "tree\nversion=v3\nnum_class=" + std::to_string(numClass) +
                      "\nnum_tree_per_iteration=" + std::to_string(numClass) +
                      "\nlabel_index=0\nmax_feature_idx=" + std::to_string(features - 1) +
                      "\nobjective=multiclass num_class:" + std::to_string(numClass) + "\nfeature_names=";
    for (int f = 0; f < features; ++f) out += (f ? " Column_" : "Column_") + std::to_string(f);
    out += "\n\n";
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const Tree& t = trees[i];
      const std::size_t nodes = t.feature.size();
      std::vector<std::string> threshold, decision;
      std::vector<int> catBoundaries{0};
      std::vector<std::uint32_t> catWords;
      for (std::size_t k = 0; k < nodes; ++k) {
        const BinMapper& m = train.mappers_[t.feature[k]];
        if (m.categorical) {
          threshold.push_back(std::to_string(catBoundaries.size() - 1));
          int top = 0;
          for (int b = 0; b < static_cast<int>(t.leftBins[k].size()); ++b)
            if (t.leftBins[k][b]) top = b;
          std::vector<std::uint32_t> words(top / 32 + 1, 0);
          for (int b = 0; b <= top; ++b)
            if (t.leftBins[k][b]) words[b / 32] |= 1u << (b % 32);
          catWords.insert(catWords.end(), words.begin(), words.end());
          catBoundaries.push_back(static_cast<int>(catWords.size()));
          decision.push_back(std::to_string(1 | (2 << 2)));
        } else {
          threshold.push_back(formatDouble(m.upper[t.bin[k]]));
          decision.push_back(std::to_string((m.hasNaN ? (2 << 2) : 0) | (t.defaultLeft[k] ? 2 : 0)));
        }
      }
      auto join = [](const auto& v, auto fmt) {
        std::string s;
        for (std::size_t k = 0; k < v.size(); ++k) (s += k ? " " : "") += fmt(v[k]);
        return s;
      };
      auto asInt = [](auto x) { return std::to_string(x); };
      auto asText = [](const std::string& x) { return x; };
      out += "Tree=" + std::to_string(i) + "\nnum_leaves=" + std::to_string(t.numLeaves) +
             "\nnum_cat=" + std::to_string(catBoundaries.size() - 1) + "\nsplit_feature=" + join(t.feature, asInt) +
             "\nsplit_gain=" + join(t.gain, formatDouble) + "\nthreshold=" + join(threshold, asText) +
             "\ndecision_type=" + join(decision, asText) + "\nleft_child=" + join(t.left, asInt) +
             "\nright_child=" + join(t.right, asInt) + "\nleaf_value=" + join(t.leafValue, formatDouble) +
             "\nleaf_weight=" + join(t.leafWeight, formatDouble) + "\nleaf_count=" + join(t.leafCount, asInt) +
             "\ninternal_value=" + join(t.internalValue, formatDouble) +
             "\ninternal_weight=" + join(t.internalWeight, formatDouble) +
             "\ninternal_count=" + join(t.internalCount, asInt) + "\n";
      if (catBoundaries.size() > 1)
        out += "cat_boundaries=" + join(catBoundaries, asInt) + "\ncat_threshold=" + join(catWords, asInt) + "\n";
      out += "is_linear=0\nshrinkage=1\n\n\n";
    }
    out += "end of trees\n";
    return out;
  }
};

Booster::Booster(const Dataset& train, const std::string& parameters)
    : impl_(std::make_unique<Impl>(train, parseParameterText(parameters))) {}
Booster::~Booster() = default;

void Booster::addValid(const Dataset& valid) {
  if (valid.numFeatures() != impl_->train.numFeatures())
    throw std::runtime_error(valid.path() + ": " + std::to_string(valid.numFeatures()) +
                             " features, the training data has " + std::to_string(impl_->train.numFeatures()));
  impl_->sets.push_back(&valid);
  impl_->metricsReady = false;
  impl_->scores.emplace_back(valid.numRows() * impl_->numClass, 0.0);
  for (std::size_t t = 0; t < impl_->trees.size(); ++t) {
    auto& s = impl_->scores.back();
    const Tree& tree = impl_->trees[t];
    for (std::size_t r = 0; r < valid.numRows(); ++r)
      s[r * impl_->numClass + t % impl_->numClass] += tree.leafValue[tree.leafOf(valid.bins_, valid.mappers_, r)];
  }
}

int Booster::numClasses() const { return impl_->numClass; }
const std::vector<std::string>& Booster::evalNames() const { return impl_->metrics; }
std::vector<double> Booster::eval(int set) const { return impl_->evaluate(set); }
bool Booster::updateOneIter() { return impl_->update(); }
void Booster::rollbackOneIter() { impl_->rollback(); }
int Booster::currentIteration() const { return static_cast<int>(impl_->trees.size()) / impl_->numClass; }
std::string Booster::modelText() const { return impl_->text(); }

}  // namespace gbdt
