// ScoreInfo.cpp: the 5' position and the quality score of a read end.
#include "algo/dedup/ScoreInfo.h"

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace {

// Soft-clipped bases at one end of the CIGAR, hard clips skipped. Counted
// from the CIGAR rather than the bases, so that a read stored without its
// bases (SEQ "*") keeps the same 5' end as its copies that have them.
std::int64_t softClip(const Read& read, bool atEnd) {
  std::int64_t clipped = 0;
  for (int k = 0; k < read.cigarLen; ++k) {
    std::uint32_t op = read.cigarOp(atEnd ? read.cigarLen - 1 - k : k);
    if ((op & 15) == kCigarHardClip) continue;
    if ((op & 15) != kCigarSoftClip) break;
    clipped += op >> 4;
  }
  return clipped;
}

}  // namespace

std::int32_t unclippedFivePrimePos(const Read& read) {
  if (read.flag & 0x10)
    return static_cast<std::int32_t>(std::int64_t{read.end} + softClip(read, true) - 1);
  return static_cast<std::int32_t>(std::int64_t{read.pos} - softClip(read, false));
}

std::int32_t readQualityScore(const Read& read) {
  if (read.len <= 0 || !read.quals || read.qualsAbsent) return 0;
  std::int32_t score = 0;
  for (std::int32_t i = 0; i < read.len; ++i)
    if (read.quals[i] >= 15) score += read.quals[i];
  return score;
}

std::int32_t contigIndexOf(const Read& read) { return read.contigName() ? read.tid : -1; }

std::int32_t mateContigIndexOf(const Read& read) { return read.mateContigName() ? read.mateTid : -1; }
