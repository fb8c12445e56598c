// KmerPathGraph.h: the k-mer path graph of the multi-k-mer assembler: the
// branching k-mers of a k-mer graph as nodes and the unbranched stretches
// between them as edges carrying their whole sequence. Nodes and edges are
// never removed, only marked, so their ids stay valid for the graph's life.
#pragma once
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

struct HaplotypeInfo;

namespace GRAPH {

struct SequenceForKmers;

// One per region (the assembler keeps two and alternates them), on one thread.
// Invariant failures that depend on the data (a missing reference end, an
// edge no longer than k, an end id out of range) are std::runtime_error.
class KmerPathGraph {
 public:
  struct KmerNode {
    std::vector<int32_t> in_edges;
    std::vector<int32_t> out_edges;
    int32_t ref_evidence_id = -1;  // occurrences in the reference
    int32_t evidence_id = -1;      // occurrences in the reads
    bool is_ref = false;
    bool not_valid = false;
    bool ref_start = false;  // the reference source, occurring once in the reference
    bool ref_end = false;    // the reference sink, occurring once in the reference
    uint8_t visit = 0;       // 0 unvisited, 1 in progress, 2 finished
    // Reference coordinate; 32 bits, so reference haplotypes of 32768 bases or
    // more keep their coordinates.
    int32_t pos = -1;
  };
  struct Edge {
    std::string seq;  // first base of the start k-mer to the last base of the end k-mer; longer than k
    int32_t start_kmer_id = -1;
    int32_t end_kmer_id = -1;
    bool is_ref = false;
    bool not_valid = false;
    bool loop = false;  // closes a cycle (checkLoop)
  };
  struct Hit {
    const SequenceForKmers* sequence;
    int32_t offset;
  };
  struct Evidence {
    int32_t len = 0;
    std::vector<Hit> hits;
  };

  KmerPathGraph() = default;
  virtual ~KmerPathGraph();

  // Sets k and drops every node and edge; the evidence records are kept for
  // reuse, from the last one down.
  void reset(int32_t kmerSize);
  int32_t addKmer();
  // Reuses a kept evidence record (emptied) or appends one; returns its index.
  int32_t allocNode(int32_t value);
  // Appends an edge and links it into both nodes' lists; returns its id.
  int32_t addPath(int32_t startKmerId, int32_t endKmerId, std::string seq, bool isRef);

  // Gives the reference nodes the offset of their first reference occurrence
  // and marks the reference ends that occur once.
  void set_refidx_start_end();
  // True when the valid part of the graph has a cycle; marks the closing edges.
  bool checkLoop();
  // Places the nodes reached from the reference source; true at the first
  // non-reference edge whose length differs from the placed coordinates by
  // more than `tolerance`.
  bool checkLongIndel(int32_t tolerance);
  // Joins every pass-through node (one in-, one out-edge; not a reference end)
  // into its edges; the lower edge id survives.
  void mergeChains();
  // The text form, then an adjacency check written to standard error.
  void dump(std::ostream& out) const;
  // Replaces `out` with every path from a node without in-edges to one without
  // out-edges, or with nothing when a cycle is reachable from such a node.
  void enumeratePaths(std::vector<HaplotypeInfo>& out, int verbose) const;

  int32_t k = 0;
  int32_t ref_source = -1;
  int32_t ref_sink = -1;
  std::deque<KmerNode> kmers;
  std::deque<Edge> edges;
  std::deque<Evidence> evidence;
  int32_t evidence_free = -1;

  // Debugging switches, off for the whole run: evidence lines in dumps, and
  // the comparison of written graph files with reference copies.
  static bool dumpEvidence;
  static bool checkGraphFiles;
  static std::string referenceGraphDir;

 private:
  void checkNode(int32_t id, const char* what) const;
};

// With KmerPathGraph::checkGraphFiles on, compares the file with its copy under
// referenceGraphDir; throws std::runtime_error when either cannot be read or
// they differ; true otherwise.
bool checkGraphFile(const std::string& name);

}  // namespace GRAPH
