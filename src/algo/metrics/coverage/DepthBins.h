// DepthBins.h: the depth bins of the coverage tables: ascending lower edges
// (the first is 0, the last bin is open above) on a log or linear scale, and
// a lookup from depth to bin.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Built once by the algorithm and then only read: safe from any thread.
class DepthBins {
 public:
  enum class Scale { kLinear = 0, kLog = 1 };

  // Bins between `low` and `high`. std::invalid_argument, naming `algo` and
  // the option, for a negative low, a high not above low (1 at least on the
  // log scale) or a bin count outside 1..32767. A bin count finer than whole
  // depths is cut to one bin per depth.
  void build(const std::string& algo, std::int32_t low, std::int32_t high, std::int32_t binCount, Scale scale);

  // 0 for a negative depth, the last bin at or above high.
  int binOf(std::int64_t depth) const {
    if (depth < 0) return 0;
    if (depth >= high_) return static_cast<int>(edges_.size()) - 1;
    return lookup_[static_cast<std::size_t>(depth)];
  }
  const std::vector<std::int32_t>& edges() const { return edges_; }
  // Edge i, or high past the last edge.
  std::int32_t edge(std::size_t i) const { return i < edges_.size() ? edges_[i] : high_; }
  std::int32_t high() const { return high_; }
  std::size_t size() const { return edges_.size(); }

 private:
  std::int32_t high_ = 0;
  std::vector<std::int32_t> edges_;
  std::vector<std::int16_t> lookup_;  // the bin of every depth 0..high
};
