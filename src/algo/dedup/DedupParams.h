// DedupParams.h: the settings and per-window containers shared by the
// duplicate-marking and mate-fixing cores of Dedup.
#pragma once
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
// only at the first window of an interval, down to the previous interval.
struct WindowBounds {
  Locus lowerBound = 0;
  Locus from = 0;
  Locus to = 0;
  bool owns(const Read& read) const { return read.pos >= lowerBound && read.pos < to && read.end > from; }
};

// The mate fields a written read should carry.
struct MateFix {
  std::uint32_t newFlag;  // the 16-bit flag after syncing with the mate
  std::int32_t newIsize;
};

// Per window of one engine; cleared by the caller before each window.
using MateFixes = std::unordered_map<const Read*, MateFix>;
using DuplicateReads = std::unordered_set<const Read*>;
