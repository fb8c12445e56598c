// CoverageAccumulator.cpp: adding one span's statistics into another's.
#include "algo/metrics/CoverageAccumulator.h"

namespace {

// Sums bin by bin after growing `into` with zero bins to the length of `from`; a longer `into`
// keeps its tail. {5, 1} plus {1, 1, 2} gives {6, 2, 2}.
void addHistogram(std::vector<std::int64_t>& into, const std::vector<std::int64_t>& from) {
  if (into.size() < from.size()) into.resize(from.size(), 0);
  for (std::size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}

}  // namespace

// Masks and keys found only in `source` are created by operator[]; those found only in the target
// stay as they are.
void CoverageAccumulator::merge(const CoverageAccumulator& source) {
  loci += source.loci;
  depth += source.depth;
  for (const auto& [mask, groupsOfSource] : source.groups) {
    auto& target = groups[mask];
    for (const auto& [key, from] : groupsOfSource) {
      GroupStatistics& into = target[key];
      // An empty histogram marks an entry without data, so histogram, loci and bins are copied
      // together. Later merges keep the target's bins.
      if (into.histogram.empty()) {
        into.histogram = from.histogram;
        into.loci = from.loci;
        into.bins = from.bins;
      } else {
        addHistogram(into.histogram, from.histogram);
        into.loci += from.loci;
      }
      into.depthSum += from.depthSum;
    }
  }
  for (const auto& [mask, ranksOfSource] : source.ranks) {
    auto& target = ranks[mask];
    // Only grows: ranks beyond the source's length keep their statistics.
    if (target.size() < ranksOfSource.size()) target.resize(ranksOfSource.size());
    for (std::size_t k = 0; k < ranksOfSource.size(); ++k) {
      RankStatistics& into = target[k];
      const RankStatistics& from = ranksOfSource[k];
      if (into.histogram.empty()) {
        into.histogram = from.histogram;
        into.count = from.count;
        into.bins = from.bins;
      } else {
        addHistogram(into.histogram, from.histogram);
        into.count += from.count;
      }
    }
  }
}
