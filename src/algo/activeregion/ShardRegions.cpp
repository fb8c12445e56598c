// ShardRegions.cpp: the shard-border ownership of active regions and their
// pieces along the run's intervals.
#include "algo/activeregion/ShardRegions.h"

#include <algorithm>
#include <cstring>

#include "algo/activeregion/ActivityProfile.h"

namespace activeregion {

void ShardOwnership::reset(std::uint32_t shardStart, bool atIntervalStart) {
  known_ = shardStart == 0 || atIntervalStart;
  from_ = shardStart;
  cursor_ = shardStart > 0 ? shardStart - 1 : 0;
}

void ShardOwnership::advance(const ActivityProfile& profile, bool final) {
  if (known_) return;
  const std::uint32_t limit = final ? profile.lastEnd() : profile.finalEnd();
  while (cursor_ < limit && profile.at(cursor_) > ActivityProfile::kActiveThreshold) ++cursor_;
  if (cursor_ < limit || final) {
    known_ = true;
    from_ = cursor_ < limit ? cursor_ + 1 : limit;
  }
}

bool ShardOwnership::owns(const Interval& region, std::uint32_t shardStart, std::uint32_t shardEnd,
                          std::uint32_t lastStart, std::uint32_t lastEnd) const {
  if (region.end <= shardStart) return false;
  if (!known_ || region.start < from_) return false;
  if (region.start >= shardEnd && !(lastStart < shardEnd && region.start <= lastEnd && lastStart < lastEnd))
    return false;
  return true;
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
