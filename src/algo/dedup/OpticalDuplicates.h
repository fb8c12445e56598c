// OpticalDuplicates.h: counting the reads of a duplicate set that the
// sequencer read from one cluster, by the flow-cell coordinates in their names.
#pragma once
#include <cstdint>

#include "algo/dedup/DedupParams.h"

struct PairEnds;

// The n records from `first` on form one duplicate set. Each gives one point
// (its present read's read group, tile, x and y, from a name whose last three
// ':' fields are numbers and that has four ':' or more after its first
// character). Per read group and non-negative tile, points within `distance`
// of each other in both x and y, directly or through a chain of such points,
// form a cluster; the result is the number of points less the number of
// clusters. 0 unless the window owns the first record's read1, so that a set
// is counted once, where its first end is owned.
std::int32_t findOpticalDuplicates(const PairEnds* first, std::int32_t n, const WindowBounds& bounds,
                                   std::int32_t distance);

// The tile, x and y of a read name, as the optical search reads them; false
// when the name carries none.
bool parseFlowCellLocation(const char* name, std::int32_t& tile, std::int32_t& x, std::int32_t& y);
