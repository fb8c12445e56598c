// GraphTransforms.h: the simplification of sequence graphs: bases shared by
// sibling branches are factored out and linear runs joined, cycle after cycle
// until nothing changes. Each transform changes the graph in place and says
// whether it did; the insertion order of vertices and edges decides every scan
// and tie.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"

namespace GRAPH {

using SeqVertex = SeqGraph::Vertex;

// Joins every maximal run of vertices without branching inside (and without
// mixing reference and non-reference vertices) into one vertex.
bool zipLinearChains(SeqGraph& g);
std::list<SeqVertex*> traceLinearChain(SeqGraph& g, SeqVertex* start);
// False, with nothing changed, for a chain of one vertex.
bool mergeLinearChain(SeqGraph& g, const std::list<SeqVertex*>& chain);

// Cuts the suffix that all predecessors of `bottom` share into a copy per
// predecessor. std::runtime_error "v is NULL_Vertex" for a null bottom.
bool splitCommonSuffix(SeqGraph& g, SeqVertex* bottom);
// Folds identical predecessors that lead only to `bottom` into it.
bool mergeCommonSuffix(SeqGraph& g, SeqVertex* bottom);
bool canMergeSuffix(const SeqVertex* bottom, const std::vector<SeqVertex*>& predecessors);

// One diamond (top, middles, one bottom) or tail (top, sinks) attempt at `top`.
bool mergeDiamonds(SeqGraph& g, SeqVertex* top);
bool mergeTails(SeqGraph& g, SeqVertex* top);

// One cycle of the five transforms; true when one changed the graph. With
// `debug` every transform runs and each is dumped to standard error.
bool simplifyGraphOnce(SeqGraph& g, int iteration, const std::string& labelPrefix, bool debug);
// Runs cycles until one changes nothing, the graph repeats an earlier snapshot
// (from cycle 7 on) or maxCycles cycles ran; std::runtime_error "Infinite loop
// detected in simplification routines for kmer graph <k>" when cycle 100 still
// changed it (with `debug`, the graph is first written to
// labelPrefix + "debugMeMark.dot").
void simplifyGraph(SeqGraph& g, bool debug, const std::string& labelPrefix, int maxCycles);

// A copy with the same ids (none drawn), parallel edges folded by the edge rule.
std::unique_ptr<SeqGraph> copyGraph(SeqGraph& g);
// Same k-mer size, counts, ids in vertex order and edges (counts, flags, ends)
// in edge order; bases and vertex flags are not compared.
bool graphEquals(const SeqGraph& snapshot, const SeqGraph& g);
// With `debug`: the label, then the graph's Graphviz text, on standard error.
void dumpGraph(const SeqGraph& g, const std::string& label, bool debug);

}  // namespace GRAPH
