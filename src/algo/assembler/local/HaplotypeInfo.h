// HaplotypeInfo.h: a candidate path read off an assembly graph, handed from
// the path searches to the CIGAR steps; and the best-path search of sequence
// graphs.
#pragma once
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"

struct HaplotypeInfo {
  double score = 0.0;  // base-10 log score of the path (0 for k-mer path graph paths)
  std::string seq;
  bool isRef = false;         // every edge of the path is a reference edge
  bool hasRefSource = true;   // the path begins at the reference source
  bool hasRefSink = true;     // the path ends at the reference sink

  // "bases=<seq>,<R><S><E>,score=<score x 1e8, rounded>*.00000001", cut at 1023 characters.
  std::string toString() const;
};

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
