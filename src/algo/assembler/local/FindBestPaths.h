// FindBestPaths.h: the best-path search of sequence graphs.
#pragma once
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"
#include "algo/assembler/local/HaplotypeInfo.h"

namespace GRAPH {

// Replaces `out` with at most maxPaths paths from the reference source to the
// reference sink, best first. A path scores the sum over its edges of
// log10(w / W), w the edge's multiplicity (at least 0.5) and W the sum of w over
// its source's out-edges that lead on to the sink; ties keep out-edge order.
// Renumbers the vertex ids 0, 1, ... in vertex order. A graph without a source
// or sink gives no paths, and so does one with a cycle reachable from the
// source. With `verbose`, each vertex's paths are listed on standard error.
void findBestPaths(SeqGraph& g, int maxPaths, std::vector<HaplotypeInfo>& out, bool verbose);

}  // namespace GRAPH
