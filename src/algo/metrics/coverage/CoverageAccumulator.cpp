// CoverageAccumulator.cpp: adding one span's statistics into another's.
#include "algo/metrics/coverage/CoverageAccumulator.h"

#include "algo/metrics/coverage/DepthBins.h"

#include <algorithm>

namespace {

// A shard's histograms come without their trailing zeros (see trimHistograms);
// a merged one always has every bin.
void addHistogram(std::vector<std::int64_t>& into, const std::vector<std::int64_t>& from, const DepthBins* bins) {
  // Without bins the source's length decides. The target only grows, so its longer tail survives a
  // shorter source.
  const std::size_t size = std::max(from.size(), bins ? bins->size() : 0);
  if (into.size() < size) into.resize(size, 0);
  for (std::size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}

void trim(std::vector<std::int64_t>& histogram) {
  // A histogram of zeros alone ends up empty.
  std::size_t n = histogram.size();
  while (n > 0 && histogram[n - 1] == 0) --n;
  histogram.resize(n);
  // Resizing alone keeps the capacity, which is what histogramBytes counts.
  histogram.shrink_to_fit();
}

}  // namespace

void CoverageAccumulator::trimHistograms() {
  for (auto& [mask, groupsOfMask] : groups)
    for (auto& [key, g] : groupsOfMask) trim(g.histogram);
  for (auto& [mask, ranksOfMask] : ranks)
    for (RankStatistics& r : ranksOfMask) trim(r.histogram);
}

// Counts the storage reserved for histograms, not the containers and other fields around them.
std::int64_t CoverageAccumulator::histogramBytes() const {
  std::size_t n = 0;
  for (const auto& [mask, groupsOfMask] : groups)
    for (const auto& [key, g] : groupsOfMask) n += g.histogram.capacity();
  for (const auto& [mask, ranksOfMask] : ranks)
    for (const RankStatistics& r : ranksOfMask) n += r.histogram.capacity();
  return static_cast<std::int64_t>(n * sizeof(std::int64_t));
}

// Leaves the source untouched and creates masks and keys that the target lacks. Histograms are
// added index by index, so both sides must use the same binning.
void CoverageAccumulator::merge(const CoverageAccumulator& source) {
  loci += source.loci;
  depth += source.depth;
  for (const auto& [mask, groupsOfSource] : source.groups) {
    auto& target = groups[mask];
    for (const auto& [key, from] : groupsOfSource) {
      GroupStatistics& into = target[key];
      // An empty histogram marks an entry not filled yet. Its bins must be copied before
      // addHistogram, which takes the full size from them.
      if (into.histogram.empty()) {
        into.loci = from.loci;
        into.bins = from.bins;
      } else {
        into.loci += from.loci;
      }
      addHistogram(into.histogram, from.histogram, into.bins);
      // Added in both cases, unlike loci, which the first source sets.
      into.depthSum += from.depthSum;
    }
  }
  for (const auto& [mask, ranksOfSource] : source.ranks) {
    auto& target = ranks[mask];
    // Ranks are matched by position; those beyond a shorter source stay as they are.
    if (target.size() < ranksOfSource.size()) target.resize(ranksOfSource.size());
    for (std::size_t k = 0; k < ranksOfSource.size(); ++k) {
      RankStatistics& into = target[k];
      const RankStatistics& from = ranksOfSource[k];
      // The same first-fill rule as for groups, with count in the place of loci.
      if (into.histogram.empty()) {
        into.count = from.count;
        into.bins = from.bins;
      } else {
        into.count += from.count;
      }
      addHistogram(into.histogram, from.histogram, into.bins);
    }
  }
}
