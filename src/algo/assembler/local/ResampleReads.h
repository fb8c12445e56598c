// ResampleReads.h: down-sampling of a deep region's read clips to a target
// depth, evenly over their start positions and reproducibly.
#pragma once
#include <cstdint>
#include <vector>

struct ReadClip;

// Fills `out` (cleared first) with copies of the clips kept: all of them when
// the target depth over span + the longest read allows, else per start bin
// at most a cap found by water-filling (at least 1, so that a small target never
// drops every clip), a full bin keeping a shuffle's first cap clips. The shuffle is reseeded for every bin, so the same clips in give
// the same clips out on any thread.
void resampleReads(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int32_t span, int32_t targetDepth);
