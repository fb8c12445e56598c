// ShardRegions.h: which active regions a shard calls, so that one shard and
// many shards call the same regions: the shard-border ownership rule and the
// cutting of a region along the run's intervals.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "readdata/ref/Interval.h"

namespace activeregion {

class ActivityProfile;

// The active run that holds the position before the shard belongs to the
// previous shard, which calls it whole; this shard's regions begin past the
// first inactive position from there on. A region that starts past the shard
// end is called only as the continuation of the shard's last region.
// A value owned by one engine; used on its thread only.
class ShardOwnership {
 public:
  // At the start of a shard; `atIntervalStart`: nothing spreads before the
  // shard (its start is 0 or the start of its interval).
  void reset(std::uint32_t shardStart, bool atIntervalStart);
  // Walks the final positions of `profile` from the one before the shard to
  // the first inactive one; `final` once the profile is truncated.
  void advance(const ActivityProfile& profile, bool final);
  // Whether this shard calls `region`, given the shard and the last region it
  // called ([lastStart, lastEnd), both the shard start before the first).
  bool owns(const Interval& region, std::uint32_t shardStart, std::uint32_t shardEnd, std::uint32_t lastStart,
            std::uint32_t lastEnd) const;
  // Advances over `profile`, then hands every region the profile finishes
  // from the shard start on, cut along the run's intervals (`intervalIndex`,
  // `interval`: see splitByIntervals) into pieces of at most `maxRegion`
  // positions, to `process` in order. Returns where the profile's regions end
  // (the shard end when it finished none), so the caller knows how far its
  // scan may move on.
  std::uint32_t cutRegions(ActivityProfile& profile, bool final, const char* contig, std::uint32_t shardStart,
                           std::uint32_t shardEnd, int intervalIndex, const Interval* interval, int minRegion,
                           int maxRegion, const std::function<void(const Interval&)>& process);

 private:
  bool known_ = false;
  std::uint32_t from_ = 0;
  std::uint32_t cursor_ = 0;
};

}  // namespace activeregion

// The pieces of `region` inside the run's intervals [first interval of the
// contig .. `current`], cut to at most `pieceLength` positions, appended to
// `out`. `intervalIndex` < 0 gives none. `current` points into the run's
// interval list at position `intervalIndex`.
void splitByIntervals(int intervalIndex, const Interval* current, const Interval& region, std::uint32_t pieceLength,
                      std::vector<Interval>& out);
