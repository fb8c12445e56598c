// ShardRegions.cpp: the shard-border ownership of active regions, the
// following of the run that crosses the shard end, and region pieces along
// the run's intervals.
#include "algo/activeregion/ShardRegions.h"

#include <algorithm>
#include <cstring>

#include "algo/activeregion/ActivityProfile.h"
#include "readdata/reads/ReadCache.h"

namespace activeregion {

void ShardOwnership::reset(std::uint32_t shardStart, std::uint32_t shardEnd, bool atIntervalStart,
                           bool atIntervalEnd) {
  shardStart_ = shardStart;
  shardEnd_ = shardEnd;
  startKnown_ = shardStart == 0 || atIntervalStart;
  from_ = shardStart;
  startCursor_ = shardStart > 0 ? shardStart - 1 : 0;
  // No shard follows: the regions past the end are this shard's (its
  // intervals cut them away).
  endKnown_ = atIntervalEnd || shardEnd == 0;
  to_ = endKnown_ ? UINT32_MAX : shardEnd;
  endCursor_ = shardEnd > 0 ? shardEnd - 1 : 0;
}

void ShardOwnership::walk(const ActivityProfile& profile, std::uint32_t limit, bool final, bool& known,
                          std::uint32_t& cursor, std::uint32_t& bound) {
  if (known) return;
  while (cursor < limit && profile.at(cursor) > ActivityProfile::kActiveThreshold) ++cursor;
  if (cursor < limit || final) {
    known = true;
    bound = cursor < limit ? cursor + 1 : std::max(limit, cursor);
  }
}

void ShardOwnership::advance(const ActivityProfile& profile, bool final) {
  const std::uint32_t limit = final ? profile.lastEnd() : profile.finalEnd();
  walk(profile, limit, final, startKnown_, startCursor_, from_);
  walk(profile, limit, final, endKnown_, endCursor_, to_);
}

bool ShardOwnership::owns(const Interval& region) const {
  if (region.end <= shardStart_) return false;
  if (!startKnown_ || region.start < from_) return false;
  if (region.start < shardEnd_) return true;
  // Past the shard end: inside the run that crosses it. While that run is
  // followed, every position the walk passed is in it.
  return region.start < (endKnown_ ? to_ : endCursor_);
}

std::uint32_t ShardOwnership::follow(ReadCache* cache, std::uint32_t scanned, std::uint32_t itemEnd,
                                     std::uint32_t contigLength, std::uint32_t padding, std::uint32_t& neededEnd,
                                     const std::function<void(std::uint32_t, std::uint32_t)>& scanAndCut) {
  constexpr std::uint32_t kStep = 1000;
  const auto limit = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({itemEnd, contigLength, std::uint64_t{shardEnd_} + kMaxStretch}));
  while (followingEnd() && scanned < limit) {
    const std::uint32_t from = scanned;
    const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, std::uint64_t{from} + kStep));
    const auto reach = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{to} + padding, contigLength));
    // Keeps the reads the engines still hold: the window start stays.
    if (cache != nullptr) cache->advance(cache->windowStart(), std::max(cache->windowEnd(), reach));
    neededEnd = std::max(neededEnd, reach);
    scanned = to;
    scanAndCut(from, to);
  }
  return scanned;
}

std::uint32_t ShardOwnership::cutRegions(ActivityProfile& profile, bool final, const char* contig,
                                         std::uint32_t shardStart, std::uint32_t shardEnd, int intervalIndex,
                                         const Interval* interval, int minRegion, int maxRegion,
                                         const std::function<void(const Interval&)>& process) {
  advance(profile, final);
  std::uint32_t s = shardStart, e = shardEnd;
  std::vector<Interval> pieces;
  while (profile.nextRegion(s, e, minRegion, maxRegion)) {
    pieces.clear();
    splitByIntervals(intervalIndex, interval, Interval{contig, s, e}, static_cast<std::uint32_t>(maxRegion), pieces);
    for (const Interval& piece : pieces) process(piece);
  }
  return e;
}

}  // namespace activeregion

void splitByIntervals(int index, const Interval* q, const Interval& region, std::uint32_t L,
                      std::vector<Interval>& out) {
  if (index < 0 || q == nullptr || region.contig == nullptr || q->contig == nullptr) return;
  if (std::strcmp(region.contig, q->contig) != 0 || region.start >= q->end) return;
  // Walk back over the earlier intervals of the contig that reach past the start.
  const Interval* p = q;
  int i = index;
  while (i > 0 && p[-1].contig != nullptr && std::strcmp(p[-1].contig, q->contig) == 0 &&
         p[-1].end > region.start) {
    --p;
    --i;
  }
  const std::uint32_t step = std::max<std::uint32_t>(L, 1);
  for (; p <= q; ++p) {
    const std::uint32_t s0 = std::max(p->start, region.start);
    const std::uint32_t stop = std::min(p->end, region.end);
    for (std::uint64_t s = s0; s < stop; s += step)
      out.push_back({region.contig, static_cast<std::uint32_t>(s),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(s + step, stop))});
  }
}
