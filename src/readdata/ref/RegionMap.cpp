// RegionMap.cpp: the --shard specification and the normalising of ranges per contig.
#include "readdata/ref/RegionMap.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "base/errors/ErrorFormatCatalog.h"

bool parseShardSpec(char* text, RegionMap& regions) {
  std::vector<Interval> parsed;
  bool ok = parseRegionList(text, parsed);
  for (const Interval& iv : parsed) {
    auto it = regions.try_emplace(iv.contig).first;
    it->second.push_back({it->first.c_str(), iv.start, iv.end});
  }
  return ok;
}

bool checkShardRanges(const RegionMap& regions, const std::vector<Contig>& contigs) {
  bool ok = true;
  // By name through a table: a --shard list may name every contig of a
  // draft assembly, and a scan per name would make that quadratic.
  std::unordered_map<std::string_view, const Contig*> byName;
  if (!regions.empty()) {
    byName.reserve(contigs.size());
    for (const Contig& c : contigs) byName.emplace(c.name, &c);  // the first of a name, as a scan finds it
  }
  for (const auto& [name, ranges] : regions) {
    if (name == "NO_COOR") continue;
    auto found = byName.find(name);
    const Contig* contig = found == byName.end() ? nullptr : found->second;
    if (!contig) {
      std::fprintf(stderr, lookupErrorFormat("Shard: Contig %s is not present in reference\n"), name.c_str());
      ok = false;
      continue;
    }
    for (const Interval& r : ranges) {
      if (r.start < contig->end) continue;
      std::fprintf(stderr, lookupErrorFormat("Shard: %s:%u starts past the end of contig %s (length %u)\n"),
                   name.c_str(), r.start + 1, name.c_str(), contig->end);
      ok = false;
    }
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
