// RunSplit.h: the description of each algorithm's part of a run split over
// machines (--shard), made before the algorithms open their outputs.
#pragma once
#include <string>
#include <vector>

struct RunGenome;
struct RunState;

// In a --shard run, gives every algorithm its part (Algo::setPart) of
// `genome`, the run's (planRunGenome): `segments` holds each algorithm's
// words after --algo, in run order. Reads a sample of the reference's bases
// and each recalibration table given with -q. Nothing in other runs.
void describeRunParts(RunState& run, const RunGenome& genome, const std::vector<std::vector<std::string>>& segments);
