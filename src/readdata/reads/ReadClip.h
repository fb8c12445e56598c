// ReadClip.h: the part of a read that falls into a region (which bases, which
// positions), the clip lists of a window, and the linking of overlapping mates.
// The clips themselves are cut by Read::clipToWindow, Read::trimAndClip and
// Read::clipForRegion.
#pragma once
#include "readdata/reads/Read.h"

#include <cstdint>
#include <list>
#include <vector>

// A plain value pointing at a read it does not own: valid while the read is
// (reads of the read cache live until the cache drops them). `mate` points into
// the caller's clip vector, so it is stale once that vector is reordered or grows.
// A clip made by the Read clip operations has sloc <= eloc, soff < eoff and
// 0 <= soff, eoff <= read->len.
struct ReadClip {
  Read* read = nullptr;
  int32_t soff = 0;        // first query offset (soft clips count)
  int32_t eoff = 0;        // query offset after the clip
  Locus sloc = 0;          // reference start
  Locus eloc = 0;          // reference end (exclusive)
  ReadClip* mate = nullptr;  // the overlapping clip of the mate, or null
  int32_t mateOffset = 0;  // from soff, where the overlap with the mate begins (while mate is set)
  int32_t mateLen = 0;     // overlapping bases (while mate is set)
  Locus alnStart = 0;      // reference span of the read's aligned part, as the
  Locus alnEnd = 0;        // clip operation recorded it (clipForRegion leaves it)

  // By sloc, then forward strand first, name, flag, mapq, mate contig, mate
  // position, insert size.
  bool operator<(const ReadClip& other) const;

  // The clip's eoff - soff qualities: a pointer into the read when the clip has
  // no mate; otherwise `buffer` (room for eoff - soff bytes) filled with them,
  // where the bases shared with the mate are capped at 20 when both reads agree
  // and zeroed when they do not.
  const uint8_t* getQuals(uint8_t* buffer) const;
};

// The sorted clips (Read::trimAndClip) of every read of the list that keeps a base
// in [start, end). Mates are not linked (see fixMateOverlaps).
void makeReadClips(Locus start, Locus end, uint8_t minQual, const std::list<Read*>& reads,
                   std::vector<ReadClip>& clips, uint32_t options);
// The same from a vector of reads (`clips` keeps its storage from call to call).
void makeReadClips(Locus start, Locus end, uint8_t minQual, const std::vector<Read*>& reads,
                   std::vector<ReadClip>& clips, uint32_t options);
// The sorted clips (Read::clipToWindow), and for each the index of its mate's clip
// or -1. A third clip of a name pairs with the first.
void makeReadClipsIndexed(Locus start, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                          std::vector<int>& mateIndex);

// Links, by read name, each clip whose mate starts before the clip ends with the
// next such clip of the same name, when the two overlap.
void fixMateOverlaps(std::vector<ReadClip>& clips);
// Links two clips of one fragment; false (nothing changed) when they do not overlap.
bool linkMateClips(ReadClip& a, ReadClip& b);
