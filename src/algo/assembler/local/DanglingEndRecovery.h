// DanglingEndRecovery.h: reconnects branches of a read-threading graph that
// touch the reference path at one end only (dangling tails and heads), by
// aligning them against the reference stretch they branched from or join.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"

class KMerFactory;

namespace GRAPH {

// One merge attempt: the branch and the reference path from the vertex where
// they meet, in the same direction, their bases and their alignment.
struct DanglingMergeInfo {
  std::vector<SeqKmerGraph::Vertex*> danglingPath;
  std::vector<SeqKmerGraph::Vertex*> referencePath;
  std::string danglingBases;
  std::string referenceBases;
  std::vector<uint32_t> cigar;
};

// Made on the stack for one graph; adds edges (and, for heads, a few vertices
// whose k-mers it interns in the factory), never removes vertices.
class DanglingEndRecovery {
 public:
  using Vertex = SeqKmerGraph::Vertex;
  DanglingEndRecovery(int32_t maxHeadMismatches, KMerFactory* factory, SeqKmerGraph* graph)
      : maxHeadMismatches(maxHeadMismatches), factory(factory), graph(graph) {}

  // Each returns the number of ends reconnected.
  int recoverDanglingTails(int32_t pruneFactor, int32_t minDanglingLength);
  int recoverDanglingHeads(int32_t pruneFactor, int32_t minDanglingLength);
  // 1 when an edge was added (or already existed), else 0. recoverTail throws
  // std::runtime_error for a vertex with out-edges.
  int recoverTail(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength);
  int recoverHead(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength);

  // The steps, exposed for their own contracts.
  bool walkUpToBranch(Vertex* v, int32_t pruneFactor, std::vector<Vertex*>& path) const;
  bool walkDownToReference(Vertex* v, int32_t pruneFactor, std::vector<Vertex*>& path) const;
  std::vector<Vertex*> referencePathFrom(Vertex* start, bool downwards,
                                         const std::pmr::vector<SeqKmerGraph::Edge*>& blacklist) const;
  static std::string pathBases(const std::vector<Vertex*>& path, bool expandSource);
  static bool cigarMergeable(const std::vector<uint32_t>& cigar, bool requireFirstM, bool requireLastM);
  int lastMismatchWithin(const std::string& a, const std::string& b, int n) const;
  bool alignTailToReference(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength, DanglingMergeInfo& info) const;
  bool alignHeadToReference(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength, DanglingMergeInfo& info) const;
  int mergeTail(DanglingMergeInfo& info);
  int mergeHead(DanglingMergeInfo& info);
  bool extendHeadPath(DanglingMergeInfo& info, int n);

  int32_t maxHeadMismatches;  // below 1: derived from the length
  KMerFactory* factory;       // borrowed
  SeqKmerGraph* graph;        // borrowed

 private:
  void align(DanglingMergeInfo& info) const;
};

// An existing edge source -> target is returned unchanged; otherwise a new edge
// with the given edge's flag and multiplicity (its counts restarted from them).
SeqKmerGraph::Edge* addKmerEdge(SeqKmerGraph& g, SeqKmerGraph::Vertex* source, SeqKmerGraph::Vertex* target,
                                const MultiSampleEdge& edge);

}  // namespace GRAPH
