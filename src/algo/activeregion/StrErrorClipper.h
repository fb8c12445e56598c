// StrErrorClipper.h: read clips cut where a read that crossed a long
// reference homopolymer starts to disagree with the reference: the slippage
// of the sequencer in the repeat shifts every base after it.
#pragma once
#include <cstdint>
#include <vector>

#include "algo/activeregion/VarMap.h"

struct ReadClip;

namespace activeregion {

// The maximal stretches [start, end) of at least 10 equal reference bytes
// (any byte, N included), as contig positions; `ref` starts at refStart.
std::vector<std::pair<std::uint32_t, std::uint32_t>> homopolymerRuns(const std::vector<char>& ref,
                                                                     std::uint32_t refStart);

// For each clip that overlaps a run, counts the mismatches of quality above
// `minQual` on the far side of the run in the read's direction (after it on
// the forward strand, before it on the reverse strand; soft-clipped bases
// count). With at least `minErrors`, a forward clip ends just before its
// first such mismatch and a reverse clip starts at its last one, unless
// `varMap` holds a candidate position in the part cut off (one base of margin).
// The clips are sorted again when a start moved. `ref` covers every clip.
void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual, const std::vector<char>& ref,
                   std::uint32_t refStart, const activeregion::VarMap* varMap);

}  // namespace activeregion
