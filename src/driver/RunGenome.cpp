// RunGenome.cpp: the run's regions and work items made ahead of the traversal,
// from copies of what it will consume.
#include "driver/RunGenome.h"

#include <iterator>
#include <string_view>
#include <unordered_set>

#include "driver/RunState.h"

namespace {

// A copy whose ranges point at its own keys.
RegionMap copyRegions(const RegionMap& from) {
  RegionMap to;
  for (const auto& [name, ranges] : from) {
    auto& copy = to[name];
    for (const Interval& r : ranges) copy.push_back({nullptr, r.start, r.end});
  }
  for (auto& [name, ranges] : to)
    for (Interval& r : ranges) r.contig = name.c_str();
  return to;
}

}  // namespace

bool visitsUnmappedReads(const RunState& run) {
  bool allSkip = true;
  for (const auto& algo : run.algos) allSkip = allSkip && algo->skipsUnmappedReads();
  return !allSkip && !run.options.skipNoCoor;
}

RunGenome planRunGenome(const RunState& run) {
  const DriverOptions& options = run.options;
  RunGenome genome;
  genome.contigs = run.contigs;
  genome.noCoor = visitsUnmappedReads(run);
  if (genome.noCoor) genome.contigs.push_back({kNoCoorContig, 0, 0});
  RegionMap intervals = copyRegions(options.intervalRanges);
  std::unordered_set<std::string_view> names;
  for (const Contig& c : genome.contigs) names.insert(c.name);
  for (auto it = intervals.begin(); it != intervals.end();)
    it = names.count(it->first) ? std::next(it) : intervals.erase(it);
  RegionMap shards = copyRegions(options.shardRanges);
  if (!(options.intervals && options.intervalRanges.empty()))
    genome.work = WorkItems::build(genome.contigs, intervals, shards);
  return genome;
}
