// HCLocalAssembler.h: the read-threading assembler: for each k-mer size it
// threads the reference and the reads through a k-mer graph, prunes it,
// recovers dangling ends, turns it into a sequence graph and simplifies that;
// the best paths of every usable graph become the region's haplotypes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblerBase.h"

class HCLocalAssembler : public AssemblerBase {
 public:
  // `kmerSizes` is the caller's and must outlive the assembler; it must not be
  // empty for anything to be assembled.
  HCLocalAssembler(const std::vector<int32_t>* kmerSizes, int32_t minBaseQuality)
      : AssemblerBase(minBaseQuality), kmerSizes(kmerSizes) {}

  // The region's read list: "ref", the given haplotypes, then each clip's
  // usable stretches in the caller's order (with its lines on debugFile).
  std::unique_ptr<GRAPH::ReadSequenceList> makeReadSequenceList(const std::vector<ReadClip>& clips,
                                                                const Haplotype& refHaplotype,
                                                                const std::vector<const Haplotype*>& givenHaplotypes,
                                                                FILE* debugFile, int32_t minKmerSize) const;
  void runLocalAssembly_(GRAPH::ReadSequenceList& readList, const Haplotype& refHaplotype,
                         AssemblyResultSet& resultSet) override;

  // The steps of runLocalAssembly_.
  // One result per k-mer size tried (sizes that refuse a graph give none);
  // larger sizes are retried when none came out.
  std::vector<std::unique_ptr<GRAPH::AssemblyResult>> assembleKmerSizes(GRAPH::ReadSequenceList& readList,
                                                                        const Haplotype& refHaplotype);
  // One size: null when the graph has a cycle, is of low complexity or cannot
  // be built; status 0 when k exceeds the reference.
  std::unique_ptr<GRAPH::AssemblyResult> createGraph(GRAPH::ReadSequenceList& readList, const Haplotype& refHaplotype,
                                                     int32_t kmerSize, bool allowLowComplexity,
                                                     bool allowRepeatedRefKmers);
  // Zips, drops what is not connected to the reference source, simplifies;
  // 2 with both reference ends left, else 1.
  int32_t cleanSequenceGraph(GRAPH::SeqGraph& graph);

  // "ReadThreadingAssembler{kmerSizes=[<k> <k> ...]}"
  std::string toString() const;
  // The graphs' Graphviz bodies in one "digraph assemblyGraphs" (in `debug`
  // mode only the first graph below k-mer size 50).
  void writeGraphs(const std::vector<const GRAPH::SeqGraph*>& graphs, std::ostream& out) const;
  static bool hasNCigar(const std::vector<uint32_t>& cigar);
  // The CIGAR text of each haplotype string (with its reference flag) that
  // spans the reference, by its bases.
  static std::map<std::string, std::string> haplotypeCigars(const std::vector<std::pair<std::string, bool>>& haplotypes,
                                                            const std::string& reference, int32_t twoSidedThreshold,
                                                            SWBuffers& buffers);

  int32_t maxPathsPerGraph = 128;
  bool recoverDanglingEnds = true;
  int32_t minDanglingLength = 4;
  const std::vector<int32_t>* kmerSizes;  // not owned
  bool fixedKmerSizes = false;
  int32_t singleSampleCapacity = 1;
  bool removeNonRefPaths = true;
  bool stopAtSeqGraph = false;
  bool allowRepeatedRefKmers = false;
  int32_t kmerVertexIdCounter = 0;
  int32_t seqVertexIdCounter = 0;

 private:
  void findHaplotypes(const std::vector<GRAPH::SeqGraph*>& graphs, const Haplotype& refHaplotype,
                      AssemblyResultSet& resultSet);
};
