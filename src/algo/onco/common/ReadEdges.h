// ReadEdges.h: a read's alignment seen past the skips at its edges: where its
// first and last match lie, and the kind of element beside a walked block.
#pragma once
#include <cstdint>

#include "readdata/reads/Read.h"

namespace onco {

// The reading of a read's CIGAR (Read) spells a deletion before the first or
// after the last match as N: it spans the reference and is evidence of
// nothing. The helpers below see past such a skip, so that the read counts as
// it would without the deletion.

// The reference span of the read's matches: from its first match to the end
// of its last one ([pos, end) when it has none).
Locus alignedStart(const Read& read);
Locus alignedEnd(const Read& read);

// it.prevType / it.nextType of the block `it` of a walk of `read`
// (Read::beginBlocks, nextBlock), except beside an edge skip: the element
// beyond it (a soft clip, an insertion, a hard clip or none) is then beside
// the block.
std::uint32_t typeBefore(const Read& read, const CigarBlockIter& it);
std::uint32_t typeAfter(const Read& read, const CigarBlockIter& it);

}  // namespace onco
