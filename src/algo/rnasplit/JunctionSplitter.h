// JunctionSplitter.h: cutting one RNA read at each of its N elements into
// pieces, each a read of its own with hard clips in place of the rest.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "algo/rnasplit/Piece.h"

class Read;

namespace rnasplit {

class OverhangClipper;

// The piece made of elements [first, end) of the CIGAR `read`'s record stores
// (StoredCigar), in its spelling; its hard clips carry the reference distance
// to the read's ends plus the read's soft clips.
std::unique_ptr<Read> subRead(Read& read, int first, int end);

// Queues the pieces of `read` that overlap [rangeStart, rangeEnd) in the
// clipper when one is given, else at the back of `out`; with a clipper, the
// splices overlapping the range are recorded too. The cuts are the N elements
// of the record's own CIGAR: a read without one (a deletion at its end reads
// as N, but joins nothing) is queued whole, unowned. Pieces that would cover
// no reference base (a CIGAR that begins or ends with N) are not made; a read
// that places no base at all is queued whole at the back of `out`.
void splitAtJunctions(Read& read, std::deque<Piece>& out, std::int64_t rangeStart, std::int64_t rangeEnd,
                      OverhangClipper* clipper);

}  // namespace rnasplit
