// RegionAssembly.h: the assembly of one active region into candidate
// haplotypes: the local and feature-graph assemblers as the options choose,
// then the trimming of the region and its haplotypes to where they differ
// from the reference.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "algo/activeregion/VarMap.h"
#include "algo/assembler/FeatureGraphRecords.h"
#include "algo/assembler/local/KmerCoverageParam.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"

class Haplotype;
class MultiKmerAssembler;
struct Logger;

namespace activeregion {

// The four assembly histograms of a caller's assembly metrics, summed over
// regions and shards.
struct AssemblyMetrics {
  std::vector<std::int64_t> orgHapCount = std::vector<std::int64_t>(129);         // "hist_org_hcnt"
  std::vector<std::int64_t> unmatchedReadRatio = std::vector<std::int64_t>(101);  // "hist_unmatched_read_ratio"
  std::vector<std::int64_t> hapCount = std::vector<std::int64_t>(129);            // "hist_hcnt"
  std::vector<std::int64_t> poorReadRatio = std::vector<std::int64_t>(101);       // "hist_poor_read_ratio"

  void add(const AssemblyMetrics& other);
};

// What a caller sets once for all its regions. The fields carry the names of
// the caller options they come from.
struct RegionAssemblyOptions {
  std::vector<std::int32_t> kmer_sizes{10, 25};
  std::int32_t prune_factor = 2;
  // The read-threading assembler's shortest dangling branch it reconnects.
  std::int32_t minDanglingLength = 4;
  std::int32_t min_base_qual_asm = 10;
  // Bits 0-2: 0 local assembler only, 1 local below resample_depth else the
  // feature graph, 2 feature graph only, 3 both, 4 as 1 with the feature graph
  // as fall-back; bit 3 (8): the multi-k-mer assembler instead of the
  // read-threading one.
  std::int32_t assemble_mode = 1;
  std::int32_t resample_depth = 10000;
  std::int32_t expect_dcov_MK = 1000;
  bool clean_nocall_base = false;
  bool coalign_hap = false;
  bool output_assemble_metric = false;  // count the histograms
  bool trim_extend_deletions = false;   // trimming widens windows by their deletions
  // The trimmer's indel and SNV padding and its largest extension.
  std::int32_t trimIndelPadding = 150;
  std::int32_t trimSnpPadding = 20;
  std::int32_t trimMaxExtension = 25;
  // Mode 4's fall-back to the feature graph applies with the multi-k-mer bit
  // (mode 12) too, or only for mode 4 exactly.
  bool fallBackWithMultiKmer = true;
  // Mode 4's fall-back applies to a region with given alleles too (which runs
  // the local assembler whatever the mode).
  bool fallBackWithGiven = false;
  // The multi-k-mer assembler's cap on candidate haplotypes and its limit of
  // non-path graph vertices.
  std::int32_t multiKmerMaxHaplotypes = 16;
  std::int32_t multiKmerMaxNonPathVertices = 100000;
  // The multi-k-mer assembler takes the region's depth and coverage, and reads
  // down-sampled to expect_dcov_MK with mismatch masking; without it, its
  // default coverage estimate and the plain read list of all clips.
  bool multiKmerDepthAware = true;
  FeatureGraphParams fg;
  KmerCoverageParam coverage;
  // Debug lines of the regions the caller debugs (null: none), and the lock
  // that keeps one region's listings together (regionDebugLock(), or null:
  // not taken, when the caller holds it over the whole region itself).
  const Logger* logger = nullptr;
  std::recursive_mutex* debugLock = nullptr;

  // The multi-k-mer settings of the tumor-normal callers: 128 haplotypes, 500
  // non-path vertices, the assembler's own coverage estimate over all clips,
  // and mode 4's fall-back only for mode 4 exactly.
  void useTumorNormalMultiKmer() {
    fallBackWithMultiKmer = false;
    multiKmerMaxHaplotypes = 128;
    multiKmerMaxNonPathVertices = 500;
    multiKmerDepthAware = false;
  }
};

// One region's assembly. The caller fills the inputs, run() fills the
// outputs. run() reads only this object, the options and the reads the clips
// point to, and writes only this object and, under a lock, the metrics, so
// distinct regions may run on distinct threads.
struct RegionAssembly {
  RegionAssembly();
  ~RegionAssembly();
  RegionAssembly(const RegionAssembly&) = delete;
  RegionAssembly& operator=(const RegionAssembly&) = delete;

  void run(const RegionAssemblyOptions& options, AssemblyMetrics* metrics);

  // Inputs.
  Interval activeRegion;
  Interval paddedRegion;        // the active region with the caller's padding, within the contig
  std::vector<char> refBases;   // of paddedRegion; N for every non-ACGT base
  std::vector<ReadClip> readClips;
  std::vector<double> activity;  // per paddedRegion position, negated
  VarMap givenAlleles;           // given alleles force their haplotypes, and the read-threading assembler
  std::int32_t minDepth = 0;     // the region's lowest window depth
  bool gvcfMode = false;
  int debugLevel = 0;            // of the caller's debug loci; 0 prints nothing
  // The caller writes the region's own debug lines (the opening "@" line, its
  // read listing, the closing "#" line) in its format, and holds the debug
  // lock itself: run leaves them out.
  bool callerListsRegion = false;
  // The caller's listing of the region's reads after the heading it is given:
  // with debug bit 2 before the assembly (instead of the clip listing) and
  // with bit 0x20 before the trimming. Null: neither.
  std::function<void(const char* heading)> readDump;

  // Outputs.
  Interval trimmedRegion;   // where variants are called
  Interval extendedRegion;  // where reads are clipped for scoring
  std::vector<std::unique_ptr<Haplotype>> haplotypes;  // trimmed, distinct; one is the reference
};

// The multi-k-mer assembler a region's options make, before its prune factor
// and debug level are set; `minK` is the smallest k-mer size, `minDepth` the
// region's lowest window depth.
std::unique_ptr<MultiKmerAssembler> makeMultiKmerAssembler(const RegionAssemblyOptions& options, std::int32_t minK,
                                                           std::int32_t minDepth);

}  // namespace activeregion
