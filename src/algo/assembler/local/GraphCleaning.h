// GraphCleaning.h: the steps between building a k-mer graph and searching a
// sequence graph: the cycle check, pruning of weak chains, removal of what is
// off the reference paths, the conversion to a sequence graph and trimming
// outside the reference ends.
#pragma once
#include <cstdint>
#include <memory>

#include "algo/assembler/local/AssemblyGraph.h"

namespace GRAPH {

// Depth-first from `start` (iterative) over vertices still white; raises
// `found` on a back edge. The caller whitens every vertex first and calls it
// for each vertex still white, in vertex order.
void findCycleFrom(SeqKmerGraph& g, SeqKmerGraph::Vertex* start, bool& found);
// True when the graph has a cycle (whitens the vertices and runs findCycleFrom).
bool hasCycle(SeqKmerGraph& g);

// Removes every chain (a run of edges through vertices with one in- and one
// out-edge) none of whose edges is a reference edge or has a pruning count of
// at least pruneFactor, then the vertices left without edges (not the
// reference source). Nothing for a factor below 1.
void pruneLowWeightChains(int32_t pruneFactor, SeqKmerGraph& g);

// Keeps only the vertices reachable from the reference source from which the
// reference sink is reachable. std::runtime_error "must have ref source and
// sink" (graph unchanged) when either end is missing.
void removeVerticesNotOnRefPaths(SeqKmerGraph& g);
void removeVerticesNotOnRefPaths(SeqGraph& g);

// Removes the vertices without edges except the reference source (with no
// designated source: except a vertex that is then the graph's only one).
void removeSingletonOrphanVertices(SeqGraph& g);
void removeSingletonOrphanVertices(SeqKmerGraph& g);

// A new sequence graph of the k-mer graph: a vertex per k-mer vertex (its whole
// k-mer when it has no in-edges, else its last base; ids from `idCounter`) and
// the edges' multiplicities and reference flags. std::runtime_error
// "kmerSize must >= 1" for a graph of size below 1.
std::unique_ptr<SeqGraph> toSequenceGraph(const SeqKmerGraph& g, int32_t* idCounter);

// Removes the non-reference edges from which the reference source is reached
// through non-reference edges only, the mirror behind the sink, then the
// orphaned vertices. Nothing without both reference ends.
void pruneOutsideRefEnds(SeqGraph& g);

}  // namespace GRAPH
