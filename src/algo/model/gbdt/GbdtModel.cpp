// GbdtModel.cpp: the parser of LightGBM's model text: a header of key=value
// lines, then one "Tree=i" block per tree up to "end of trees"; the parameter
// and importance sections behind it are not read.
#include "algo/model/gbdt/GbdtModel.h"

#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string_view>

namespace gbdt {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

// Reports every refusal in this parser: `where` is "header" or the block's own "Tree=i" line. It
// never returns, so the code after a failed check can rely on what was checked.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error("LightGBM model text, " + where + ": " + what);
}

// Succeeds only when the whole of `s` is one number in range: "12x", "", " 5" and "3.0" read as an
// int are all refused. For doubles, from_chars accepts "inf" and "nan", which is why buildTree
// tests for finite values itself.
template <typename T>
bool parseNumber(std::string_view s, T& out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

template <typename T>
T number(const Fields& f, const std::string& key, const std::string& where) {
  auto it = f.find(key);
  if (it == f.end()) fail(where, "no " + key);
  T v{};
  if (!parseNumber(std::string_view(it->second), v)) fail(where, key + " is not a number: " + it->second);
  return v;
}

// Blank-separated values; an absent key reads as no values.
template <typename T>
std::vector<T> numbers(const Fields& f, const std::string& key, const std::string& where) {
  std::vector<T> out;
  auto it = f.find(key);
  if (it == f.end()) return out;
  std::string_view s = it->second;
  while (!s.empty()) {
    std::size_t blank = s.find(' ');
    std::string_view item = s.substr(0, blank);
    // Doubled or trailing blanks yield empty items, which are skipped, so "1  2 " reads as two
    // values.
    if (!item.empty()) {
      T v{};
      if (!parseNumber(item, v)) fail(where, key + " holds a value that is not a number: " + std::string(item));
      out.push_back(v);
    }
    // The last item must leave the loop here: npos + 1 wraps to 0, so remove_prefix would drop
    // nothing and the loop would never end.
    if (blank == std::string_view::npos) break;
    s.remove_prefix(blank + 1);
  }
  return out;
}

// Also catches an absent key, which numbers() returns as an empty list; that passes only where `n`
// is 0.
template <typename T>
void expectCount(const std::vector<T>& v, std::size_t n, const std::string& key, const std::string& where) {
  if (v.size() != n)
    fail(where, key + " has " + std::to_string(v.size()) + " values, expected " + std::to_string(n));
}

// Turns one block's fields into a tree and checks every index in it, so that a tree that is
// returned can be walked without range checks. Any failed check throws, and no partial tree gets
// out.
GbdtTree buildTree(const Fields& f, int numFeatures, const std::string& where) {
  auto linear = f.find("is_linear");
  if (linear != f.end() && linear->second != "0") fail(where, "linear trees are not supported");
  const int numLeaves = number<int>(f, "num_leaves", where);
  if (numLeaves < 1) fail(where, "num_leaves must be at least 1");
  const int numCat = f.count("num_cat") ? number<int>(f, "num_cat", where) : 0;
  if (numCat < 0) fail(where, "num_cat is negative");
  // A binary tree with n leaves has n - 1 splits: 3 leaves give 2 nodes. A single leaf gives 0,
  // and then the per-node keys may be missing altogether.
  const std::size_t nodes = static_cast<std::size_t>(numLeaves) - 1;

  GbdtTree t;
  t.leafValue = numbers<double>(f, "leaf_value", where);
  t.splitFeature = numbers<std::int32_t>(f, "split_feature", where);
  t.threshold = numbers<double>(f, "threshold", where);
  std::vector<int> types = numbers<int>(f, "decision_type", where);
  t.leftChild = numbers<std::int32_t>(f, "left_child", where);
  t.rightChild = numbers<std::int32_t>(f, "right_child", where);
  // These counts come before the loops below, which index all the per-node lists with the same
  // `i`.
  expectCount(t.leafValue, numLeaves, "leaf_value", where);
  expectCount(t.splitFeature, nodes, "split_feature", where);
  expectCount(t.threshold, nodes, "threshold", where);
  expectCount(types, nodes, "decision_type", where);
  expectCount(t.leftChild, nodes, "left_child", where);
  expectCount(t.rightChild, nodes, "right_child", where);
  if (numCat > 0) {
    t.catBoundaries = numbers<std::int32_t>(f, "cat_boundaries", where);
    t.catThreshold = numbers<std::uint32_t>(f, "cat_threshold", where);
    // Set k takes the words of catThreshold from catBoundaries[k] up to, not including,
    // catBoundaries[k + 1]: boundaries "0 1 3" give set 0 word 0 and set 1 words 1 and 2. The
    // count check also guarantees that front() and back() exist.
    expectCount(t.catBoundaries, static_cast<std::size_t>(numCat) + 1, "cat_boundaries", where);
    if (t.catBoundaries.front() < 0 ||
        static_cast<std::size_t>(t.catBoundaries.back()) > t.catThreshold.size())
      fail(where, "cat_boundaries lie outside cat_threshold");
    // With the first boundary at least 0 and the last within catThreshold, non-decreasing order
    // puts all those between in range too. Equal neighbours pass and mean an empty set.
    for (int k = 0; k < numCat; ++k)
      if (t.catBoundaries[k] > t.catBoundaries[k + 1]) fail(where, "cat_boundaries decrease");
  }

  // A value that is not finite is no tree LightGBM writes (it avoids
  // infinite thresholds); one would send every row one way or poison a score.
  for (std::size_t k = 0; k < t.leafValue.size(); ++k)
    if (!std::isfinite(t.leafValue[k]))
      fail(where, "leaf_value " + std::to_string(k) + " is not finite");
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::string node = " (node " + std::to_string(i) + ")";
    if (!std::isfinite(t.threshold[i])) fail(where, "threshold is not finite" + node);
    // Bit 0 marks a categorical split, bit 1 sends missing values left, and bits 2 and 3 hold the
    // missing-value kind, 0 to 2. So 10 (binary 1010) passes with kind 2, while 12 (1100) has kind
    // 3 and fails. The range test must precede the cast to uint8_t below, which would turn 256
    // into 0.
    if (types[i] < 0 || types[i] > 0x0f || ((types[i] >> 2) & 3) == 3)
      fail(where, "decision_type " + std::to_string(types[i]) + " is not a split kind" + node);
    t.decisionType.push_back(static_cast<std::uint8_t>(types[i]));
    if (t.splitFeature[i] < 0 || t.splitFeature[i] >= numFeatures)
      fail(where, "split_feature " + std::to_string(t.splitFeature[i]) + " is past max_feature_idx" + node);
    // On a categorical node the threshold is the number of a category set, stored as a double.
    // With num_cat 3, 2 passes but 1.5 and 3 fail; with num_cat 0 no categorical node passes.
    if (types[i] & 1) {
      const double k = t.threshold[i];
      if (!(k >= 0 && k < numCat && k == std::floor(k)))
        fail(where, "categorical threshold is no index below num_cat" + node);
    }
    // Children lie below their parent, so a walk from the root always ends.
    for (std::int32_t c : {t.leftChild[i], t.rightChild[i]}) {
      // A negative child is a leaf, stored as the complement of its index: -1 is leaf 0 and -3 is
      // leaf 2. Zero and up is a node index, so the root, node 0, can be nobody's child.
      const bool ok = c < 0 ? ~c < numLeaves : c > static_cast<std::int32_t>(i) &&
                                                   c < static_cast<std::int32_t>(nodes);
      if (!ok) fail(where, "child " + std::to_string(c) + " is out of range" + node);
    }
  }
  return t;
}

// Splits "key=value" lines; a line without "=" is stored with an empty value.
void addField(Fields& f, std::string_view line) {
  // Only the first "=" splits, so a value may contain more of them. A repeated key keeps its last
  // value.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    f[std::string(line)] = "";
  else
    f[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
}

}  // namespace

// One index, `i`, moves through the lines: past the opening "tree", over the header, then block by
// block to the end line. The lines are views into `text`, and whatever the model keeps is copied
// out of them.
GbdtModel GbdtModel::parse(const std::string& text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    // A last line without a newline still counts; `at` then lands past the end and stops the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + at, nl - at);
    // Drops the carriage return of CRLF text, which would otherwise break the exact comparisons
    // with "tree" and "end of trees".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = nl + 1;
  }
  std::size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  if (i == lines.size() || lines[i] != "tree") fail("header", "the text does not begin with \"tree\"");
  Fields header;
  // Stops on the first "Tree=" or end line without consuming it, because the tree loop below
  // starts from that line.
  for (++i; i < lines.size() && !lines[i].starts_with("Tree=") && lines[i] != "end of trees"; ++i)
    if (!lines[i].empty()) addField(header, lines[i]);

  GbdtModel m;
  auto version = header.find("version");
  if (version == header.end()) fail("header", "no version");
  m.version_ = version->second;
  if (m.version_ != "v2" && m.version_ != "v3" && m.version_ != "v4")
    fail("header", "version " + m.version_ + " is not one of v2, v3, v4");
  m.numClass_ = number<int>(header, "num_class", "header");
  if (m.numClass_ < 1) fail("header", "num_class must be at least 1");
  // The key is optional, but when given it must match num_class, since the tree count is later
  // checked against num_class per iteration.
  if (header.count("num_tree_per_iteration") &&
      number<int>(header, "num_tree_per_iteration", "header") != m.numClass_)
    fail("header", "num_tree_per_iteration differs from num_class");
  const int maxFeature = number<int>(header, "max_feature_idx", "header");
  if (maxFeature < 0) fail("header", "max_feature_idx is negative");
  // max_feature_idx is the highest zero-based index, so 27 means 28 features.
  m.numFeatures_ = maxFeature + 1;
  if (auto o = header.find("objective"); o != header.end()) m.objective_ = o->second;
  if (auto names = header.find("feature_names"); names != header.end()) {
    std::string_view s = names->second;
    // Unlike numbers(), this counts empty names: "a  b" gives three, and a trailing blank adds
    // one. The `<=` lets an empty value yield a single empty name.
    for (std::size_t at = 0; at <= s.size();) {
      std::size_t blank = std::min(s.find(' ', at), s.size());
      m.featureNames_.emplace_back(s.substr(at, blank - at));
      at = blank + 1;
    }
    if (static_cast<int>(m.featureNames_.size()) != m.numFeatures_)
      fail("header", "feature_names has " + std::to_string(m.featureNames_.size()) +
                         " names, max_feature_idx says " + std::to_string(m.numFeatures_));
  }

  while (i < lines.size() && lines[i] != "end of trees") {
    const std::string where(lines[i]);
    // The number of trees read so far is the next expected index, so blocks must run 0, 1, 2 and
    // so on; a gap, repeat or swap is refused.
    if (where != "Tree=" + std::to_string(m.trees_.size()))
      fail(where, "expected Tree=" + std::to_string(m.trees_.size()));
    Fields f;
    // The increment first steps over the block's own "Tree=" line, at which the loop would
    // otherwise stop at once.
    for (++i; i < lines.size() && !lines[i].starts_with("Tree=") && lines[i] != "end of trees"; ++i)
      if (!lines[i].empty()) addField(f, lines[i]);
    m.trees_.push_back(buildTree(f, m.numFeatures_, where));
  }
  // The trees end with their own line: a text without it was cut short,
  // perhaps inside its last tree.
  if (i == lines.size()) fail("header", "the text ends before its \"end of trees\" line (cut short?)");
  // Needs its own test, because 0 trees would pass the whole-iterations check below.
  if (m.trees_.empty()) fail("header", "the model has no trees");
  // Every iteration adds one tree per class; a text with a tree more or less
  // lost or gained one (a block cut away, or run into the next).
  if (m.trees_.size() % static_cast<std::size_t>(m.numClass_) != 0)
    fail("header", std::to_string(m.trees_.size()) + " trees are no whole number of iterations of " +
                       std::to_string(m.numClass_) + " classes");
  // Optional cross-check: only the number of entries is compared, not the sizes themselves, so
  // "310 295" simply requires two trees.
  if (auto sizes = header.find("tree_sizes"); sizes != header.end() && !sizes->second.empty()) {
    std::size_t listed = 0;
    for (std::size_t at = 0; at < sizes->second.size();) {
      const std::size_t blank = std::min(sizes->second.find(' ', at), sizes->second.size());
      if (blank > at) ++listed;
      at = blank + 1;
    }
    if (listed != m.trees_.size())
      fail("header", "tree_sizes lists " + std::to_string(listed) + " trees but the text holds " +
                         std::to_string(m.trees_.size()));
  }
  return m;
}

}  // namespace gbdt
