// MatchSpan.h: where a read's bases lie on the reference, for the assemblers'
// walks that place soft clips and bin reads by their start.
#pragma once
#include <cstdint>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

// The reading of a CIGAR (Read) spells a deletion before the first or after
// the last match as N: it spans the reference but holds no base, and the soft
// clips beyond it adjoin the match. These give the span from the first match
// to the end of the last ([pos, end) for a read without one).
inline Locus matchStart(const Read& read) {
  Locus at = read.pos;
  for (int i = 0; i < read.cigarLen; ++i) {
    const std::uint32_t word = read.cigarOp(i);
    if ((word & 15) == kCigarMatch) return at;
    if (cigarConsumesRef(word & 15)) at += word >> 4;
  }
  return read.pos;
}

inline Locus matchEnd(const Read& read) {
  Locus at = read.end;
  for (int i = read.cigarLen - 1; i >= 0; --i) {
    const std::uint32_t word = read.cigarOp(i);
    if ((word & 15) == kCigarMatch) return at;
    if (cigarConsumesRef(word & 15)) at -= word >> 4;
  }
  return read.end;
}
