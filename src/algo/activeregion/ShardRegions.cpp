// ShardRegions.cpp: the shard-border ownership of active regions, the
// following of the run that crosses the shard end, and region pieces along
// the run's intervals.
#include "algo/activeregion/ShardRegions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/activeregion/ActivityProfile.h"
#include "base/log/Logger.h"
#include "base/log/LoggerEngine.h"
#include "base/text/TextParsers.h"
#include "readdata/cache/ReadCache.h"

namespace activeregion {

std::uint32_t maxStretch() {
  static const std::uint32_t stretch = [] {
    const char* text = std::getenv("KESTROVA_MAX_FOLLOW");
    std::int64_t value = 0;
    if (text == nullptr || parseExactLong(text, 10, value) != 0 || value < 1 || value > kMaxStretch) return kMaxStretch;
    return static_cast<std::uint32_t>(value);
  }();
  return stretch;
}

namespace {

// Where a run that holds the position before `border` is cut: maxStretch()
// past the border, the same for the shards on both sides.
std::uint32_t cutPoint(std::uint32_t border) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{border} + maxStretch(), UINT32_MAX));
}

}  // namespace

void ShardOwnership::reset(std::uint32_t shardStart, std::uint32_t shardEnd, bool atIntervalStart,
                           bool atIntervalEnd) {
  shardStart_ = shardStart;
  shardEnd_ = shardEnd;
  start_ = Side{};
  start_.known = shardStart == 0 || atIntervalStart;
  start_.bound = start_.runEnd = shardStart;
  start_.cursor = shardStart > 0 ? shardStart - 1 : 0;
  // No shard follows: the regions past the end are this shard's (its
  // intervals cut them away).
  end_ = Side{};
  end_.known = atIntervalEnd || shardEnd == 0;
  end_.bound = end_.known ? UINT32_MAX : shardEnd;
  end_.cursor = shardEnd > 0 ? shardEnd - 1 : 0;
}

void ShardOwnership::walk(const ActivityProfile& profile, std::uint32_t limit, std::uint32_t border, bool final,
                          Side& side) {
  if (side.known) return;
  const std::uint32_t cut = cutPoint(border);
  const std::uint32_t stop = std::min(limit, cut);
  while (side.cursor < stop && profile.at(side.cursor) > ActivityProfile::kActiveThreshold) ++side.cursor;
  if (side.cursor < stop) {
    side.known = true;
    side.runEnd = side.cursor;
    side.bound = side.cursor + 1;
  } else if (side.cursor >= cut) {
    // Active all the way: both shards of the border cut the run here.
    side.known = true;
    side.cut = true;
    side.bound = side.runEnd = cut;
  } else if (final) {
    side.known = true;
    side.bound = side.runEnd = std::max(limit, side.cursor);
  }
}

void ShardOwnership::advance(const ActivityProfile& profile, bool final) {
  const std::uint32_t limit = final ? profile.lastEnd() : profile.finalEnd();
  walk(profile, limit, shardStart_, final, start_);
  walk(profile, limit, shardEnd_, final, end_);
}

bool ShardOwnership::owns(const Interval& region) const {
  if (region.end <= shardStart_) return false;
  if (!start_.known || region.start < start_.bound) return false;
  if (region.start < shardEnd_) return true;
  // Past the shard end: inside the run that crosses it. While that run is
  // followed, every position the walk passed is in it.
  return region.start < (end_.known ? end_.bound : end_.cursor);
}

Interval ShardOwnership::clip(const Interval& region) const {
  Interval piece = region;
  if (start_.cut && piece.start < start_.bound && start_.bound < piece.end) piece.start = start_.bound;
  if (end_.cut && piece.start < end_.bound && end_.bound < piece.end) piece.end = end_.bound;
  return piece;
}

void ShardOwnership::logRunCut(const char* algo, const char* contig) const {
  static const Logger logger("ShardRegions");
  if (runCut() == 0) return;
  char line[512];
  std::snprintf(line, sizeof line,
                "%s: the active run over %s:%u goes on more than %u bases past the shard end: this shard calls it "
                "up to %s:%u, the next shard from there on",
                algo, contig, shardEnd_, maxStretch(), contig, runCut());
  logger.log(kLogInfo, line);
}

std::uint32_t ShardOwnership::follow(ReadCache* cache, std::uint32_t scanned, std::uint32_t itemEnd,
                                     std::uint32_t contigLength, std::uint32_t padding, std::uint32_t& neededEnd,
                                     const std::function<void(std::uint32_t, std::uint32_t)>& scanAndCut) {
  constexpr std::uint32_t kStep = 1000;
  // A step past the cut, so that the profile is final up to it: the walk
  // over the next shard's start sees the same values there.
  const auto limit = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({itemEnd, contigLength, std::uint64_t{cutPoint(shardEnd_)} + kStep}));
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
    splitByIntervals(intervalIndex, interval, clip(Interval{contig, s, e}), static_cast<std::uint32_t>(maxRegion),
                     pieces);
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
