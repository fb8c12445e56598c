// MateFixing.h: the mate fields (mate-unmapped and mate-reverse flags,
// insert size) a read should carry, from its mate in the window or from the
// mate's score record, recorded for the window's writer.
#pragma once
#include <cstdint>
#include <list>

#include "algo/dedup/DedupParams.h"

class MateInfoBase;

// Records, for each owned read of the pair A, B whose flag or insert size
// disagrees with its mate, the flag and insert size it should have. The
// insert size is computed from the first of pair's side (0x40).
void fixMatePair(MateFixes& mateFixes, const Read& a, const Read& b, const WindowBounds& bounds);

// The same for an owned read whose mate is known only from its score record
// (the mate's alignment end and flag word).
void fixMateFromRecord(MateFixes& mateFixes, const Read& read, std::int32_t mateEnd, std::int32_t mateFlags,
                       const WindowBounds& bounds);

// The pass over one window's reads (those whose flag shares no bit with
// `readFlagMask`): pairs in the list are fixed from each other, owned reads
// with a distant mate from its score record; a read whose near mate is
// missing from the list is left alone.
void fixMate(const DedupParams& params, const MateInfoBase& mateInfo, const WindowBounds& bounds,
             const std::list<Read*>& reads, std::uint32_t readFlagMask, MateFixes& mateFixes);

// True when the mate is on another contig or starts pairStartDistThr or more
// bases away: its facts then come from the score file. A mate that names no
// contig is never distant (the score file cannot hold its record).
bool mateIsDistant(const Read& read, std::int32_t pairStartDistThr);
