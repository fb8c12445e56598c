// AssemblerBase.h: the interface of the two k-mer assemblers of active
// regions, their shared settings and helpers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/local/AssemblyGraph.h"

class AssemblyResultSet;
class Haplotype;
struct ReadClip;

namespace GRAPH {
class ReadSequenceList;
}

// One object serves one region on one thread: construct, adjust the settings,
// build the read list, call runLocalAssembly_, delete.
class AssemblerBase {
 public:
  // The read coverage of one haplotype (evaluateHaps).
  struct HapCoverInfo {
    int32_t hapIndex;
    int32_t o_cover;     // read sequences contained in the haplotype
    int32_t o_distinct;  // ... in it and in no other, before any removal
    int32_t p_distinct;  // ... that it alone still contained when it was removed
    int32_t p_cover;     // running sum of p_distinct from the first entry
  };

  explicit AssemblerBase(int32_t minBaseQuality) : minBaseQuality(minBaseQuality) {}
  virtual ~AssemblerBase();
  AssemblerBase(const AssemblerBase&) = delete;
  AssemblerBase& operator=(const AssemblerBase&) = delete;

  // Adds the reference haplotype and every assembled haplotype to resultSet.
  // Failures of the assembly are caught: the region then keeps what was
  // added (at least its reference haplotype).
  virtual void runLocalAssembly_(GRAPH::ReadSequenceList& readList, const Haplotype& refHaplotype,
                                 AssemblyResultSet& resultSet) = 0;

  // Ranks the haplotypes by the read sequences (every entry of the list) that
  // occur in them as exact substrings: the haplotype explaining the fewest
  // reads no other one explains is removed first; `out` lists them in reverse
  // order of removal, so its first entries are the ones to keep.
  static void evaluateHaps(const GRAPH::ReadSequenceList& readList, const std::vector<const char*>& haplotypes,
                           std::vector<HapCoverInfo>& out);

  // The graph dumps: into the named file in `debug` mode, and the name and the
  // graph on standard error with debug bit 4.
  void printGraph(const GRAPH::SeqGraph& g, const std::string& name) const;
  void printGraph(const GRAPH::SeqKmerGraph& g, const std::string& name) const;

  SWBuffers swBuffers;  // work areas of the two-sided CIGARs, kept across graphs
  int32_t twoSidedHaplotypeThreshold = 16;
  bool debug = false;
  int32_t debugLevel = 0;  // 4: graph dumps; any bit: caught exceptions are logged
  int32_t minBaseQuality;
  int32_t pruneFactor = 2;
  int32_t maxPruneFactor = 15;

 protected:
  bool dumps() const { return debug || (debugLevel & 4) != 0; }
  // A list holding the reference ("ref", weight 1) and the given haplotypes
  // ("activeAllele", weight 1000).
  std::unique_ptr<GRAPH::ReadSequenceList> newReadList(const Haplotype& ref, const std::vector<const Haplotype*>& given,
                                                       int32_t minKmerSize) const;
  // The qualities of the clip's bases, indexed like the read's: the read's own,
  // or (when the clip is linked to its mate's, or `copy`) a copy in `work`,
  // sized to the read, with the mate-overlap rule applied.
  static const uint8_t* clipQualities(const ReadClip& clip, bool copy, std::vector<uint8_t>& work);
  // Adds the clip's usable stretches (clip number `index`), with its debug lines.
  static void addClip(GRAPH::ReadSequenceList& list, const ReadClip& clip, int index, const uint8_t* quals,
                      FILE* debugFile);
};
