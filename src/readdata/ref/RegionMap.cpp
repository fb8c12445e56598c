// RegionMap.cpp: the --shard specification and the normalising of ranges per contig.
#include "readdata/ref/RegionMap.h"

#include <algorithm>

bool parseShardSpec(char* text, RegionMap& regions) {
  std::vector<Interval> parsed;
  bool ok = parseRegionList(text, parsed);
  for (const Interval& iv : parsed) {
    auto it = regions.try_emplace(iv.contig).first;
    it->second.push_back({it->first.c_str(), iv.start, iv.end});
  }
  return ok;
}

std::int64_t mergeRegionMap(RegionMap& regions) {
  std::int64_t total = 0;
  for (auto it = regions.begin(); it != regions.end();) {
    std::vector<Interval>& ranges = it->second;
    if (ranges.empty()) {
      it = regions.erase(it);
      continue;
    }
    std::sort(ranges.begin(), ranges.end(), [](const Interval& a, const Interval& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<Interval> merged;
    for (const Interval& r : ranges) {
      if (r.start >= r.end) continue;
      if (!merged.empty() && merged.back().end >= r.start)
        merged.back().end = std::max(merged.back().end, r.end);
      else
        merged.push_back(r);
    }
    // A contig whose ranges were all empty keeps its (now empty) entry: only the
    // contigs that were named without ranges at all are removed.
    total += static_cast<std::int64_t>(merged.size());
    ranges = std::move(merged);
    ++it;
  }
  return total;
}
