// DuplicateMarking.h: the decision core of duplicate marking: the reads of
// one window become pair records and fragment records, records of one
// molecule are found, the best of each is kept and the reads of the others
// are duplicates; owned reads are counted per library, optical duplicates
// counted, and mate fixes recorded when asked for.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "algo/dedup/DedupParams.h"
#include "algo/dedup/Histogram.h"
#include "algo/dedup/LibraryCounters.h"

class MateInfoBase;

// One pair of read ends. The first end is the one on the lower contig, or
// at the lower 5' position; a read known only from its mate's score record
// is absent (null), but at least one of read1 and read2 is present.
struct PairEnds {
  std::int32_t library;
  std::int32_t score;  // both ends' sums of base qualities of 15 or more
  std::int32_t pos1;   // 5' position of the first end
  std::int32_t pos2;
  std::int32_t ordinal;  // tie-break: place of the first end in its list
  std::int32_t mateContigIndex;
  Read* read1;
  Read* read2;
  std::uint8_t orientation;  // bit 0: first end reverse; bit 1: second end reverse
  bool duplicate;
  bool noMateRecord;  // the distant mate has no score record: never compared
};

// One read end alone.
struct FragmentEnd {
  std::int32_t library;
  std::int32_t fivePrimePos;
  std::int32_t score;
  std::int32_t ordinal;
  std::uint8_t reverse;
  bool duplicate;
  bool mateMapped;  // names a mate contig and lacks 0x8
  Read* read;
};

// The 5' end of a read: with `clip` non-zero, unclippedFivePrimePos; with
// `clip` 0, the alignment's own start, or its last position on the reverse
// strand, as the mate's PNEXT and score record give them for a distant mate.
std::int32_t fivePrimePosition(const Read& read, std::int32_t clip);

// Decides every read of `reads` (one window's list: all on one contig, in
// alignment-start order) and adds the duplicates to `duplicateReads`. Counts
// the owned reads and the optical duplicates (when `opticalDistance` > 0)
// into `counters` and `histograms`, one entry per library, indexed through
// `libraryOf` (by read-group index). With `mateFixes`, the mate fields of
// owned reads are fixed as well and unmapped reads take part in pairing.
// Reads whose flag word shares a bit with `readFlagMask` are counted only.
void markDuplicateGroups(const DedupParams& params, const MateInfoBase& mateInfo, const WindowBounds& bounds,
                         const std::list<Read*>& reads, std::uint32_t readFlagMask, DuplicateReads& duplicateReads,
                         const std::vector<std::int32_t>& libraryOf, std::vector<LibraryCounters>& counters,
                         std::int32_t opticalDistance, std::vector<Histogram>& histograms, MateFixes* mateFixes);
