// ScoreInfo.cpp: the 5' position and the quality score of a read end.
#include "algo/dedup/ScoreInfo.h"

#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace {

// The bases and the reference before the first aligned base at one end of
// the read (the last one with `atEnd`). Soft clips are counted from the CIGAR
// rather than the bases, so that a read stored without its bases (SEQ "*")
// keeps the same 5' end as its copies that have them; hard clips are
// skipped. A deletion at the read's end (read as a skip, N) places no base:
// the end lies where its first aligned base does, as for the same alignment
// spelled without it.
struct EndOffsets {
  std::int64_t softClip = 0;
  std::int64_t skipped = 0;
};

EndOffsets endOffsets(const Read& read, bool atEnd) {
  EndOffsets out;
  bool clips = true;
  for (int k = 0; k < read.cigarLen; ++k) {
    const std::uint32_t w = read.cigarOp(atEnd ? read.cigarLen - 1 - k : k), op = w & 15;
    const bool onRef = cigarConsumesRef(op);
    if (onRef && cigarConsumesQuery(op)) return out;
    if (op == kCigarHardClip) continue;
    if (op == kCigarSoftClip && clips) out.softClip += w >> 4;
    else clips = false;
    if (onRef) out.skipped += w >> 4;
  }
  // No aligned base at all: the alignment's own ends stand.
  out.skipped = 0;
  return out;
}

}  // namespace

std::int32_t unclippedFivePrimePos(const Read& read) {
  if (read.flag & 0x10) {
    const EndOffsets e = endOffsets(read, true);
    return static_cast<std::int32_t>(std::int64_t{read.end} - e.skipped + e.softClip - 1);
  }
  const EndOffsets e = endOffsets(read, false);
  return static_cast<std::int32_t>(std::int64_t{read.pos} + e.skipped - e.softClip);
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
