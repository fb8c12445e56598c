// MultiKmerAssembler.h: the multi-k-mer assembler: one de Bruijn graph at the
// smallest k-mer size, converted into a k-mer path graph that grows one k-mer
// size at a time up to the longest read, fixed up at each step; the paths of
// the final graph and the haplotypes set aside on the way are the candidates.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "algo/assembler/local/AssemblerBase.h"
#include "algo/assembler/local/KmerCoverageParam.h"

struct HaplotypeInfo;

namespace GRAPH {
class KmerPathGraph;
}

class MultiKmerAssembler : public AssemblerBase {
 public:
  // Both k-mer sizes start as the smallest of the caller's sizes.
  MultiKmerAssembler(int32_t kmerSize, int32_t minBaseQuality)
      : AssemblerBase(minBaseQuality), minKmerSize(kmerSize), maxKmerSize(kmerSize) {}

  void setCoverageParam(const KmerCoverageParam& param, int32_t minDepth);
  // As HCLocalAssembler's, and with maskMismatches the read bases that differ
  // from the reference where the region is inactive (activity score at least
  // mismatchMaskThreshold; one score per reference position) lose their quality.
  std::unique_ptr<GRAPH::ReadSequenceList> makeReadSequenceList(const std::vector<ReadClip>& clips,
                                                                const Haplotype& refHaplotype,
                                                                const std::vector<const Haplotype*>& givenHaplotypes,
                                                                FILE* debugFile, int32_t minKmerSize,
                                                                const std::vector<double>& activityScores) const;
  void runLocalAssembly_(GRAPH::ReadSequenceList& readList, const Haplotype& refHaplotype,
                         AssemblyResultSet& resultSet) override;

  // The steps of runLocalAssembly_.
  // Raises minKmerSize and pruneFactor for the region's read length and depth.
  void estimateParameters(int32_t avgReadLen);
  // estimateParameters when the region is deep enough for the coverage
  // parameters (minDp at least coverageParam.depth); otherwise nothing changes.
  void estimateParametersIfDeep(int32_t avgReadLen);
  struct Result {
    int32_t status = 0;  // 0 failed, 2 assembled
    std::unique_ptr<GRAPH::KmerPathGraph> graph;
    std::unique_ptr<std::vector<HaplotypeInfo>> haplotypes;  // set aside by the fix-ups
    Result();
    Result(Result&&) noexcept;
    Result& operator=(Result&&) noexcept;
    ~Result();
  };
  // The path graph grown to maxKmerSize. AssemblyBoundExceeded when it keeps
  // finding loops or long indels past fixupLimit.
  Result assemblePathGraph(GRAPH::ReadSequenceList& readList, const Haplotype& refHaplotype);

  int32_t minKmerSize;
  int32_t maxKmerSize;
  int32_t maxIndelLength = 100;
  int32_t maxHaplotypes = 16;
  int32_t maxNonPathVertices = 100000;
  int32_t minDp = 10;
  KmerCoverageParam coverageParam;
  double mismatchMaskThreshold = 0.0;
  bool maskMismatches = false;
  bool alignClippedHaplotypes = false;
  bool iterativeCigar = true;
  // The k-mer size past which fix-up passes that keep finding loops or long
  // indels fail the region; 0 stands for the reference's length (no k-mer of a
  // larger size holds the reference).
  int32_t fixupLimit = 0;

 private:
  void findHaplotypes(Result& result, const Haplotype& refHaplotype, AssemblyResultSet& resultSet,
                      const GRAPH::ReadSequenceList& readList);
};
