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

// The unclipped 5' end: on the forward strand the alignment start less the
// soft clips before the first aligned base; on the reverse strand (0x10) the
// last aligned base plus the soft clips after it. Hard clips are skipped.
std::int32_t unclippedFivePrimePos(const Read& read);

// The sum of the base qualities of 15 or more; 0 for a read without bases or
// without qualities (QUAL "*", stored as 0xFF).
std::int32_t readQualityScore(const Read& read);
