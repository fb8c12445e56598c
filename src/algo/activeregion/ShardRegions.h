// ShardRegions.h: which active regions a shard calls, so that one shard and
// many shards call the same regions: the shard-border ownership rule, the
// following of the active run that crosses the shard end, and the cutting of
// a region along the run's intervals.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "readdata/ref/Interval.h"

class ReadCache;

namespace activeregion {

class ActivityProfile;

// How far past its end a shard follows the active run that crosses it at
// most: a longer run is cut this far past the border, and the shard after the
// border calls it from that cut on.
constexpr std::uint32_t kMaxStretch = 1000000;

// The follow in force: kMaxStretch, or a shorter one from the environment
// variable KESTROVA_MAX_FOLLOW (a whole number of bases in [1, kMaxStretch];
// any other value is ignored), so that a run test can show the cut on a short
// contig instead of a megabase of active regions. Read once per process.
std::uint32_t maxStretch();

// One rule on both sides of every shard border, read from the profile alone:
// the active run that holds the position before a border (the positions
// above ActivityProfile::kActiveThreshold from there on, up to the first one
// at or below it) belongs to the shard before the border, which calls it
// whole up to maxStretch() past the border; the shard after it calls the
// regions that begin past that run's end, or from the cut on when the run
// was cut. Both shards see the same profile there, so each region is called
// by exactly one shard, cut as one shard would cut it (a region across a cut
// is cut there too: see clip). At the start of an interval (or the contig)
// nothing spreads before the shard; at its end no shard follows.
// A value owned by one engine; used on its thread only.
class ShardOwnership {
 public:
  // At the start of the shard [shardStart, shardEnd); `atIntervalStart`: its
  // start is 0 or the start of its interval; `atIntervalEnd`: its end is the
  // end of its interval or contig.
  void reset(std::uint32_t shardStart, std::uint32_t shardEnd, bool atIntervalStart, bool atIntervalEnd);
  // Walks the final positions of `profile` over the runs that hold the
  // positions before the shard start and before the shard end; `final` once
  // the profile is truncated. Call it before every cut of regions from the
  // profile (cutRegions does), so that the walk sees the positions before
  // the cut drops them.
  void advance(const ActivityProfile& profile, bool final);
  // Whether this shard calls `region`: it begins past the run that crosses
  // the shard start and before the end of the run that crosses the shard
  // end (or before the shard end).
  bool owns(const Interval& region) const;
  // Whether the start side is decided: the run over the shard start has been
  // walked to its end (or there is none), so coverStart() holds.
  bool startKnown() const { return start_.known; }
  // The first position this shard's records cover, once startKnown(): the
  // shard start, or the end of the active run over the position before it
  // (its first inactive position, or its cut), which the shard before
  // covers with that run's regions. A gVCF shard that began its blocks at
  // its own start would write that stretch a second time, from other read
  // windows than the one shard's.
  std::uint32_t coverStart() const { return std::max(shardStart_, start_.runEnd); }
  // `region` cut at the cut of a run too long to follow that it crosses (on
  // either side of the shard), keeping this shard's side; else unchanged.
  Interval clip(const Interval& region) const;
  // Where the run that holds the shard's last position was cut, because it
  // went on maxStretch() past the shard end; 0 when it was not.
  std::uint32_t runCut() const { return end_.cut ? end_.bound : 0; }
  // Says in the run's log where the run over the shard end was cut, once the
  // shard has followed it (nothing when it was not); `algo` names the caller.
  void logRunCut(const char* algo, const char* contig) const;
  // Whether the run that holds the shard's last position may still go on past
  // the positions the profile has made final: the shard scans on
  // (follow) before it truncates its profile.
  bool followingEnd() const { return !end_.known; }
  // Scans on from `scanned` (where the shard's scan ends) in steps of 1000
  // positions while followingEnd(), up to the end of the shard's work item
  // (`itemEnd`), the contig end and one step past the cut maxStretch() past
  // the shard end (so that the profile is final there): reads
  // `cache` (when not null) on to `padding` positions past each step, keeping
  // what it holds, and raises `neededEnd` as far, then calls
  // `scanAndCut(from, to)`, which scans the step into the profile and cuts
  // its regions (advancing this rule). Returns where the scan ends now.
  std::uint32_t follow(ReadCache* cache, std::uint32_t scanned, std::uint32_t itemEnd, std::uint32_t contigLength,
                       std::uint32_t padding, std::uint32_t& neededEnd,
                       const std::function<void(std::uint32_t, std::uint32_t)>& scanAndCut);
  // Advances over `profile`, then hands every region the profile finishes
  // from the shard start on, cut along the run's intervals (`intervalIndex`,
  // `interval`: see splitByIntervals) into pieces of at most `maxRegion`
  // positions, to `process` in order (each region clipped first). Returns where the profile's regions end
  // (the shard end when it finished none), so the caller knows how far its
  // scan may move on.
  std::uint32_t cutRegions(ActivityProfile& profile, bool final, const char* contig, std::uint32_t shardStart,
                           std::uint32_t shardEnd, int intervalIndex, const Interval* interval, int minRegion,
                           int maxRegion, const std::function<void(const Interval&)>& process);

 private:
  // The walk over the run that holds the position before one border.
  struct Side {
    bool known = false;
    bool cut = false;  // the run goes on to `bound`, maxStretch() past the border: cut there
    std::uint32_t cursor = 0;
    std::uint32_t bound = 0;  // the first position past the run, or the cut
    // Where the run ends: its first inactive position (the position before
    // the border when that is inactive), the cut, or the end of the profile.
    std::uint32_t runEnd = 0;
  };
  // From the side's cursor over the active positions below `limit`, and no
  // further than maxStretch() past `border`.
  static void walk(const ActivityProfile& profile, std::uint32_t limit, std::uint32_t border, bool final, Side& side);

  std::uint32_t shardStart_ = 0;
  std::uint32_t shardEnd_ = 0;
  // The start side: the first position this shard's regions may begin at.
  Side start_;
  // The end side: where this shard's regions past its end stop (the next
  // shard's start side).
  Side end_;
};

}  // namespace activeregion

// The pieces of `region` inside the run's intervals [first interval of the
// contig .. `current`], cut to at most `pieceLength` positions, appended to
// `out`. `intervalIndex` < 0 gives none. `current` points into the run's
// interval list at position `intervalIndex`.
void splitByIntervals(int intervalIndex, const Interval* current, const Interval& region, std::uint32_t pieceLength,
                      std::vector<Interval>& out);
