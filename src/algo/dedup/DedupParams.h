// DedupParams.h: the settings and per-window containers shared by the
// duplicate-marking and mate-fixing cores of Dedup, and the reach around a
// window that both passes (LocusCollector and Dedup) read.
#pragma once
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "readdata/reads/Read.h"

// Built once by Dedup and read by every engine.
struct DedupParams {
  std::int32_t pairStartDistThr = 600;  // mates this far apart pair through the score file
  std::int32_t readBehind = 0;
  std::int32_t readAhead = 0;
  std::int32_t clip = 1;               // non-zero: 5' positions count soft clips
  std::int32_t outputDupReadName = 0;  // 1: names decide ties before positions
};

// Which reads of a window's list the window owns (decides and writes): those
// starting in [lowerBound, to) that end past from. lowerBound is below from
// only at the first window of an interval, down to the previous interval. A
// read that places no reference base ends past its position (Read::coverEnd):
// the window holding its start owns it, as it owns every other read.
struct WindowBounds {
  Locus lowerBound = 0;
  Locus from = 0;
  Locus to = 0;
  bool owns(const Read& read) const { return read.pos >= lowerBound && read.pos < to && read.coverEnd() > from; }
};

// The mate fields a written read should carry.
struct MateFix {
  std::uint32_t newFlag;  // the 16-bit flag after syncing with the mate
  std::int32_t newIsize;
};

// Per window of one engine; cleared by the caller before each window.
using MateFixes = std::unordered_map<const Read*, MateFix>;
using DuplicateReads = std::unordered_set<const Read*>;

// --readahead and --readbehind of both passes: how far they read around a
// window. A value of 0 or less takes the default: 600 ahead, and twice the
// readahead behind.
inline void applyReadReachDefaults(std::int32_t& readahead, std::int32_t& readbehind) {
  if (readahead <= 0) readahead = 600;
  if (readbehind <= 0) readbehind = static_cast<std::int32_t>(std::min<std::int64_t>(2LL * readahead, INT32_MAX));
}

// `position` moved by `distance`, held within [0, 2^32 - 1].
inline std::uint32_t lociBelow(std::uint32_t position, std::uint32_t distance) {
  return position > distance ? position - distance : 0;
}
inline std::uint32_t lociBeyond(std::uint32_t position, std::uint32_t distance) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{position} + distance, 0xFFFFFFFFu));
}

// The spans of window [from, to) of a shard in both passes: the window
// fetches the reads from readbehind before it, and takes those starting up to
// readahead before its end, so that a taken read's list also holds the reads
// up to readahead after it; the shard's last window takes up to the shard's
// end, having fetched readahead past it. The take spans of a shard's windows
// tile it.
struct WindowReach {
  std::uint32_t fetchFrom, fetchTo;
  std::uint32_t takeFrom, takeTo;
  std::uint32_t neededStart;  // the lowest start a later window fetches

  WindowReach(std::uint32_t from, std::uint32_t to, std::uint32_t shardStart, std::uint32_t shardEnd,
              std::uint32_t readahead, std::uint32_t readbehind) {
    const bool last = to == shardEnd;
    fetchFrom = lociBelow(from, readbehind);
    fetchTo = last ? lociBeyond(to, readahead) : to;
    takeFrom = std::max(lociBelow(from, readahead), shardStart);
    takeTo = last ? to : lociBelow(to, readahead);
    neededStart = lociBelow(to, readbehind);
  }
};
