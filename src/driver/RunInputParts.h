// RunInputParts.h: the check a run makes of the parts of split runs (--shard)
// among its read inputs, before any algorithm opens an output.
#pragma once

struct RunState;

// Nothing when no input's header holds a part's description. Otherwise the
// parts (one input may hold several) are of one run for each set of read
// groups, none held twice, and together the whole of that run. Throws
// std::runtime_error naming the inputs and what is wrong.
void checkRunInputParts(const RunState& run);
