// WorkItems.cpp: regions from contigs and intervals, and the work items a run
// (or one --shard part of it) owns.
#include "driver/WorkItems.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns the contig list and the optional intervals into clamped regions, then into work items.
// Without shard ranges each region becomes one item; otherwise a single forward pass cuts the
// regions to the ranges. Items keep pointers into the regions, so the region list is complete
// before the first item is made.
bool isNoCoor(const char* contig) {
  return contig && std::strcmp(contig, kNoCoorContig) == 0;
}

static void buildRegions(const std::vector<Contig>& contigs, RegionMap& intervalRanges,
                         std::vector<Interval>& regions) {
  if (intervalRanges.empty()) {
    regions.reserve(contigs.size());
    for (const Contig& c : contigs)
      regions.push_back({c.name, c.start, c.end});
    return;
  }
  for (const Contig& c : contigs) {
    auto entry = intervalRanges.find(c.name);
    if (entry == intervalRanges.end())
      continue;
    // An interval past the contig's end keeps start >= end: it covers nothing.
    for (const Interval& iv : entry->second)
      regions.push_back({c.name, std::max(iv.start, c.start), std::min(iv.end, c.end)});
    // Erasing what was matched leaves only names absent from the contig list for the warning
    // below.
    intervalRanges.erase(entry);
  }
  for (const auto& [name, ranges] : intervalRanges)
    std::fprintf(stderr, "Unknown contig %s, ignored\n", name.c_str());
}

static Shard makeItem(const Interval& region, std::int32_t position, std::uint32_t start,
                      std::uint32_t end) {
  Shard item;
  item.contig = region.contig;
  item.start = start;
  item.end = end;
  item.workItem = position;
  item.number = 0;
  // Points into the regions vector, which must not grow once items exist.
  item.interval = &region;
  return item;
}

// The ranges of one contig are sorted and disjoint, and so are its regions:
// one cursor walks both. A range that runs past a region stays current for the
// contig's next region.
static void intersectShardRanges(const std::vector<Interval>& regions, RegionMap& shardRanges,
                                 std::vector<Shard>& items) {
  // The cursor below never moves back, so ranges must be sorted and disjoint first.
  mergeRegionMap(shardRanges);
  static const std::vector<Interval> kNone;
  const std::vector<Interval>* ranges = &kNone;
  std::size_t cur = 0;
  const char* contig = nullptr;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const Interval& region = regions[i];
    const auto position = static_cast<std::int32_t>(i);
    // Comparing pointers is enough, since regions of one contig share the contig list's name
    // pointer.
    if (region.contig != contig) {
      contig = region.contig;
      auto entry = shardRanges.find(contig);
      ranges = entry == shardRanges.end() ? &kNone : &entry->second;
      cur = 0;
    }
    // This region ends at 0, so the overlap test below would never accept it; any range under its
    // name yields one item.
    if (isNoCoor(region.contig)) {
      if (cur < ranges->size()) {
        const Interval& r = (*ranges)[cur];
        items.push_back(makeItem(region, position, std::max(r.start, region.start),
                                 std::min(r.end, region.end)));
      }
      continue;
    }
    while (cur < ranges->size() && (*ranges)[cur].end <= region.start)
      ++cur;
    while (cur < ranges->size() && (*ranges)[cur].start < region.end) {
      const Interval& r = (*ranges)[cur];
      items.push_back(makeItem(region, position, std::max(r.start, region.start),
                               std::min(r.end, region.end)));
      // Keeps a range reaching past this region: with regions [0,100) and [150,300), range
      // [50,200) gives [50,100), then [150,200).
      if (r.end > region.end)
        break;
      ++cur;
    }
  }
}

WorkItems WorkItems::build(const std::vector<Contig>& contigs, RegionMap& intervalRanges,
                           RegionMap& shardRanges) {
  WorkItems w;
  buildRegions(contigs, intervalRanges, w.regions);
  if (shardRanges.empty()) {
    w.items.reserve(w.regions.size());
    for (std::size_t i = 0; i < w.regions.size(); ++i) {
      const Interval& r = w.regions[i];
      w.items.push_back(makeItem(r, static_cast<std::int32_t>(i), r.start, r.end));
    }
  } else {
    intersectShardRanges(w.regions, shardRanges, w.items);
  }
  // Skips empty and inverted items, whose difference would wrap in the unsigned total.
  for (const Shard& item : w.items)
    if (item.start < item.end)
      w.baseTotal += item.end - item.start;
  return w;
}
