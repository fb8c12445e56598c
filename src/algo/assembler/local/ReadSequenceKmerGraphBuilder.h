// ReadSequenceKmerGraphBuilder.h: threads the sequences of one region through
// a k-mer graph of one size: the read-threading graph (repeated k-mers get
// vertices of their own) or the de Bruijn graph (one vertex per k-mer).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"
#include "algo/assembler/local/ReadSequenceList.h"

class KMerFactory;

namespace GRAPH {

// The factory ids of the k-mers at positions 0 .. stop - k of one entry.
struct SequenceKmers {
  const SequenceForKmers* sequenceForKmers;
  std::vector<uint64_t> kmerIds;
};

struct SampleSequences {
  const char* sample;
  std::vector<std::unique_ptr<SequenceKmers>> sequences;
};

// Occurrences of k-mers outside a set (getInvEvidence).
struct KmerThreadingInfo {
  uint32_t kmerSize = 0;
  std::vector<std::pair<const SequenceForKmers*, int32_t>> evidence;
};

// One per region and k-mer size, on one thread. The factory and the list are
// borrowed and must outlive the builder; the factory must also outlive every
// graph built, whose vertices point at its k-mers.
class ReadSequenceKmerGraphBuilder {
 public:
  // Groups the list's entries by sample (entries shorter than k are skipped)
  // and interns their k-mers. std::runtime_error "bad minkKmerSize" for k <= 0.
  ReadSequenceKmerGraphBuilder(KMerFactory* factory, const ReadSequenceList* list, int32_t kmerSize,
                               bool startAtExistingVertexOnly, int32_t singleSampleCapacity,
                               bool allowRepeatedRefKmers);
  ~ReadSequenceKmerGraphBuilder();
  ReadSequenceKmerGraphBuilder(const ReadSequenceKmerGraphBuilder&) = delete;
  ReadSequenceKmerGraphBuilder& operator=(const ReadSequenceKmerGraphBuilder&) = delete;

  // The read-threading graph, or null when the reference repeats a k-mer and
  // that is not allowed (the builder's sequences are then dropped). Vertex ids
  // come from *vertexIdCounter. std::runtime_error when the reference would
  // enter an existing unique vertex or a second reference is threaded. Debug
  // bit 0x20 dumps the graph after each sequence to standard error.
  std::unique_ptr<SeqKmerGraph> buildGraph(int32_t* vertexIdCounter, uint32_t debugLevel);
  // Whether buildGraph's reference check fails for this list and k >= 1: the
  // first entry of at least k bases repeats a k-mer among its positions 0 ..
  // stop - k. Lets a caller that will not allow that skip the interning.
  static bool firstEntryRepeatsKmer(const ReadSequenceList& list, int32_t kmerSize);
  // The de Bruijn graph: every distinct k-mer one vertex; never null.
  std::unique_ptr<SeqKmerGraph> buildDeBruijnGraph(int32_t* vertexIdCounter, uint32_t debugLevel);

  // For every position from each entry's start to its last k-mer whose k-mer
  // maps to node x >= 0 (nodeOfKmer by id): add(x, entry, position) for the
  // reference, add(x + nodeCount, ...) for the others.
  void collectKmerEvidence(const std::vector<int32_t>& nodeOfKmer, int32_t nodeCount,
                           const std::function<void(int32_t, const SequenceForKmers*, int32_t)>& add) const;
  // The positions of the non-reference entries whose k-mer id is not in `ids`.
  void getInvEvidence(std::set<int32_t> ids, KmerThreadingInfo& info) const;

  // "ReadThreadingAssembler{kmerSize=<k>}"
  std::string toString() const;

  int32_t kmerSize;
  int32_t singleSampleCapacity;
  bool built = false;
  int32_t dumpCounter = 0;
  std::vector<int32_t> repeatCounts;  // by k-mer id: entries in which it occurs twice or more
  std::vector<SeqKmerGraph::Vertex*> uniqueVertices;  // by k-mer id; not owned
  bool countBackwardsAtStart = true;
  bool countThroughBranches = false;
  int32_t refSourceKmer = -1;
  bool allowRepeatedRefKmers;
  bool startAtExistingVertexOnly;
  bool reuseUniqueVertices = false;
  std::vector<SampleSequences> samples;

 private:
  using Vertex = SeqKmerGraph::Vertex;
  void internKmers(SequenceKmers& s);
  bool countRepeatedKmers();  // true when the reference (first entry) repeats a k-mer
  void countRepeatsOfSequence(const SequenceKmers& s, uint32_t t);  // t: the entry's number from 1
  void threadSequenceKmers(SeqKmerGraph& g, const SequenceKmers& s);
  Vertex* newVertex(SeqKmerGraph& g, uint64_t id);
  void increaseCountsBackwards(Vertex* v, const char* bases, int32_t offset, int32_t count);
  bool unique(uint64_t id) const { return repeatCounts[id] == 0; }
  void thread(SeqKmerGraph& g, uint32_t debugLevel);

  KMerFactory* factory_;
  const ReadSequenceList* list_;
  std::vector<uint32_t> stamps_;  // by k-mer id: see countRepeatsOfSequence
};

}  // namespace GRAPH
