// ScoreInfo.h: the score record of one read end, as the first pass of
// duplicate marking files it and the second pass reads it back, and the
// per-read values both passes compute the same way.
#pragma once
#include <cstdint>

class Read;

// What the score file tells about a read whose mate lies far away: the mate's
// own values, filed at the read's start. Every field is the described read's.
struct ScoreInfo {
  std::int32_t fivePrimePos;  // unclipped 5' position, 0-based; may be negative
  std::int32_t alignEnd;      // alignment end, 0-based, exclusive
  std::int32_t score;         // sum of the base qualities of 15 or more
  std::int32_t flags;         // BAM flag | status bits << 16
  std::int32_t readIndex;     // 1-based place in the writing window's read list
};

// h = h * 131 + c over the name's bytes taken as signed, wrapping in 32 bits.
// Both passes key records by it, so it must never change.
inline std::uint32_t readNameHash(const char* name) {
  std::uint32_t h = 0;
  for (; *name; ++name) h = h * 131u + static_cast<std::uint32_t>(static_cast<signed char>(*name));
  return h;
}

// The unclipped 5' end: on the forward strand the first aligned base less the
// soft clips before it; on the reverse strand (0x10) the last aligned base
// plus the soft clips after it. Hard clips are skipped, and a deletion at the
// read's end (a skip in the reading) moves nothing: 5D100M at 995 has the
// 5' end of 100M at 1000. Without an aligned base, the alignment's ends.
std::int32_t unclippedFivePrimePos(const Read& read);

// The sum of the base qualities of 15 or more; 0 for a read without bases or
// without qualities (QUAL "*", stored as 0xFF).
std::int32_t readQualityScore(const Read& read);

// The index in the merged header of the read's (the mate's) contig; -1 when
// it names none. Reads of the read cache carry merged contig ids, so a contig
// a read can name has its id as its index there.
std::int32_t contigIndexOf(const Read& read);
std::int32_t mateContigIndexOf(const Read& read);
