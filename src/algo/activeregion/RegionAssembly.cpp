// RegionAssembly.cpp: one active region's assemblers and trimming, and the
// sum of assembly histograms.
#include "algo/activeregion/RegionAssembly.h"

#include <algorithm>
#include <cstdio>

#include "algo/activeregion/AssemblyDiagnostics.h"
#include "algo/activeregion/GivenAlleles.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/Trimmer.h"
#include "algo/assembler/local/HCLocalAssembler.h"
#include "algo/assembler/local/MultiKmerAssembler.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "algo/assembler/local/ResampleReads.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"

namespace activeregion {
namespace {

// Assembles one active region into candidate haplotypes and trims the region around them. The
// mode, the read depth and any given alleles decide whether the local assembler, the feature graph
// or both run; this constant is the mode bit that selects the multi-k-mer variant of the local
// one. Both assemblers work on one shared result set, so the feature graph can also step in when
// local assembly found too little. The trimmer then reads that set and fills the haplotypes and
// the trimmed and extended spans that the caller picks up.
constexpr std::int32_t kMultiKmer = 8;

}  // namespace

// Sums bin by bin up to the shorter length, so the target must be sized beforehand: an empty
// histogram stays empty, and bins beyond its end are dropped.
void AssemblyMetrics::add(const AssemblyMetrics& o) {
  auto sum = [](std::vector<std::int64_t>& into, const std::vector<std::int64_t>& from) {
    for (std::size_t i = 0; i < into.size() && i < from.size(); ++i) into[i] += from[i];
  };
  sum(orgHapCount, o.orgHapCount);
  sum(unmatchedReadRatio, o.unmatchedReadRatio);
  sum(hapCount, o.hapCount);
  sum(poorReadRatio, o.poorReadRatio);
}

// Minimum and maximum k-mer size both start at `minK`. Depth-aware runs also get a coverage limit,
// the lower of the expected and the actual minimum depth: 100 expected with 30 present passes 30.
std::unique_ptr<MultiKmerAssembler> makeMultiKmerAssembler(const RegionAssemblyOptions& options, std::int32_t minK,
                                                           std::int32_t minDepth) {
  auto mk = std::make_unique<MultiKmerAssembler>(minK, options.min_base_qual_asm);
  mk->minKmerSize = mk->maxKmerSize = minK;
  mk->maxHaplotypes = options.multiKmerMaxHaplotypes;
  mk->maxNonPathVertices = options.multiKmerMaxNonPathVertices;
  mk->maskMismatches = options.clean_nocall_base;
  mk->mismatchMaskThreshold = options.clean_nocall_base ? 90.0 : 0.0;
  mk->alignClippedHaplotypes = options.coalign_hap;
  if (options.multiKmerDepthAware) mk->setCoverageParam(options.coverage, std::min(options.expect_dcov_MK, minDepth));
  return mk;
}

RegionAssembly::RegionAssembly() = default;
RegionAssembly::~RegionAssembly() = default;

void RegionAssembly::run(const RegionAssemblyOptions& options, AssemblyMetrics* metrics) {
  // An empty region returns before any result member is written.
  if (activeRegion.start >= activeRegion.end) return;
  // Once taken, the lock is held until the method returns, which keeps one region's debug output
  // together. Being recursive, it may already be held by the calling thread.
  std::unique_lock<std::recursive_mutex> debugging;
  if (debugLevel > 0 && options.debugLock != nullptr)
    debugging = std::unique_lock<std::recursive_mutex>(*options.debugLock);
  if (debugLevel > 0 && !callerListsRegion) {
    // With a `readDump` callback, bit 2 is masked out here (7 becomes 5) because the callback
    // prints the reads just below.
    assembly_diagnostics::printRegionStart(readDump ? debugLevel & ~2 : debugLevel, activeRegion, paddedRegion,
                                           readClips);
  }
  if ((debugLevel & 2) && readDump) readDump("c org reads for active region\n");
  FILE* debugFile = (debugLevel & 4) ? stderr : nullptr;

  // This reference haplotype borrows `refBases`, which must stay unchanged throughout the run.
  Haplotype ref;
  ref.bases = refBases.data();
  ref.len = refBases.size();
  ref.loc = {static_cast<int32_t>(paddedRegion.start), static_cast<int32_t>(paddedRegion.end), paddedRegion.contig};
  ref.isRef = true;
  ref.score = 0;
  // BAM packs a CIGAR element as length << 4 plus the operation, and 0 is a match: 300 bases give
  // 4800, one 300M element.
  ref.cigar.assign(1, static_cast<std::uint32_t>(refBases.size()) << 4);
  AssemblyResultSet set;

  const bool multiKmer = (options.assemble_mode & kMultiKmer) != 0;
  const bool given = !givenAlleles.empty();
  // Given alleles force mode 0 because only the local assembler receives their haplotypes. For the
  // rest the multi-k-mer bit is stripped: 12 is mode 4 with that bit set.
  const int mode = given ? 0 : (options.assemble_mode & ~kMultiKmer);
  bool local = false, featureGraph = false, fallBack = false;
  // Modes 1 and 4 choose by depth: with `resample_depth` at 50, a depth of 49 goes to the local
  // assembler and 50 to the feature graph. Mode 4 may also fall back from the first to the second.
  // An unlisted mode runs neither, leaving the set as constructed.
  switch (mode) {
    case 0: local = true; break;
    case 1: local = minDepth < options.resample_depth; featureGraph = !local; break;
    case 2: featureGraph = true; break;
    case 3: local = featureGraph = true; break;
    case 4:
      local = minDepth < options.resample_depth;
      featureGraph = !local;
      fallBack = local && (options.fallBackWithMultiKmer || !multiKmer);
      break;
    default: break;
  }
  // The option is tested again, not `mode`, which given alleles have already turned into 0.
  if (given && options.fallBackWithGiven && (options.assemble_mode & ~kMultiKmer) == 4)
    fallBack = options.fallBackWithMultiKmer || !multiKmer;

  if (debugLevel & 4)
    assembly_diagnostics::printAssemblerChoice(options.logger, paddedRegion, ref, readClips.size(), featureGraph, local);

  GivenHaplotypes givenHaps;
  if (local) {
    // Also fills the events the trimmer needs later; given alleles imply `local`, so this step is
    // not missed.
    if (given) buildGivenHaplotypes(givenAlleles, ref, givenHaps);
    // Dereferencing the minimum requires at least one k-mer size.
    const std::int32_t minK = *std::min_element(options.kmer_sizes.begin(), options.kmer_sizes.end());
    static ProfileTimer* const assembleTimer = ProfileTimer::get("assemble_region");
    TimerScope timed(assembleTimer);
    std::unique_ptr<AssemblerBase> assembler;
    std::unique_ptr<GRAPH::ReadSequenceList> list;
    if (multiKmer) {
      auto mk = makeMultiKmerAssembler(options, minK, minDepth);
      // The depth-aware variant builds its sequence list from resampled clips and the activity
      // profile. The plain variant takes all clips through an HCLocalAssembler with the configured
      // sizes, though the multi-k-mer assembler still runs the list.
      if (options.multiKmerDepthAware) {
        std::vector<ReadClip> resampled;
        resampleReads(readClips, resampled, static_cast<std::int32_t>(paddedRegion.end - paddedRegion.start),
                      options.expect_dcov_MK);
        list = mk->makeReadSequenceList(resampled, ref, givenHaps.pointers, debugFile, minK, activity);
      } else {
        list = HCLocalAssembler(&options.kmer_sizes, options.min_base_qual_asm)
                   .makeReadSequenceList(readClips, ref, givenHaps.pointers, debugFile, minK);
      }
      assembler = std::move(mk);
    } else {
      auto hc = std::make_unique<HCLocalAssembler>(&options.kmer_sizes, options.min_base_qual_asm);
      hc->minDanglingLength = options.minDanglingLength;
      list = hc->makeReadSequenceList(readClips, ref, givenHaps.pointers, debugFile, minK);
      assembler = std::move(hc);
    }
    assembler->pruneFactor = options.prune_factor;
    assembler->debugLevel = debugLevel;
    assembler->runLocalAssembly_(*list, ref, set);
    // The metrics read the sequence list, so they are counted before it is released below.
    if (options.output_assemble_metric && metrics != nullptr) assembly_diagnostics::countAssembly(*list, set, *metrics);
    if (debugLevel & 4) assembly_diagnostics::printLocalAssembly(options.logger, paddedRegion, *list, set, ref);
    list.reset();
    assembler.reset();
    if (debugLevel & 4) assembly_diagnostics::printGraphAssemblyEnd(options.logger, paddedRegion, set);
  }
  // The fallback is decided only now, since it depends on what local assembly left: one haplotype
  // or none offers no alternative to compare.
  if (featureGraph || (fallBack && set.getHaplotypeCount() <= 1)) {
    static ProfileTimer* const fgTimer = ProfileTimer::get("fg_assemble");
    TimerScope timed(fgTimer);
    FeatureGraphAssembler fg(&options.fg, debugLevel);
    fg.assemble(ref, readClips, set);
    if (debugLevel & 4) assembly_diagnostics::printFeatureGraphAssembly(options.logger, paddedRegion, set);
  }
  if (debugLevel & 4) assembly_diagnostics::printAssembledHaplotypes(set, ref);
  if ((debugLevel & 0x20) && readDump) readDump("c reads before trim\n");

  {
    static ProfileTimer* const trimTimer = ProfileTimer::get("trim_region");
    TimerScope timed(trimTimer);
    Trimmer trimmer;
    trimmer.indelPadding = options.trimIndelPadding;
    trimmer.snpPadding = options.trimSnpPadding;
    // Given alleles replace the configured extension limit with 300.
    trimmer.maxExtension = given ? 300 : options.trimMaxExtension;
    trimmer.markIndelZones = multiKmer;
    trimmer.extendByDeletions = options.trim_extend_deletions;
    std::vector<const Haplotype*> haps;
    for (const auto& h : set.haplotypes) haps.push_back(h.get());
    // Trimming prefers the reference haplotype recorded in the set; the local one serves when no
    // assembler recorded any.
    const Haplotype& setRef = set.refHaplotype != nullptr ? *set.refHaplotype : ref;
    GenomeLoc trimmed{0, 0, activeRegion.contig}, extended{0, 0, activeRegion.contig};
    const GenomeLoc active{static_cast<int32_t>(activeRegion.start), static_cast<int32_t>(activeRegion.end),
                           activeRegion.contig};
    // `haps` only borrows from `set`, which therefore has to stay alive through this call. The
    // event list is empty without given alleles.
    trimmer.trimActiveRegion(active, 100, setRef, haps, givenHaps.events, trimmed, extended, haplotypes,
                             gvcfMode, debugFile);
    trimmedRegion = {activeRegion.contig, static_cast<std::uint32_t>(trimmed.start),
                     static_cast<std::uint32_t>(trimmed.stop)};
    extendedRegion = {activeRegion.contig, static_cast<std::uint32_t>(extended.start),
                      static_cast<std::uint32_t>(extended.stop)};
  }
  // The summary is skipped when trimming left no haplotypes or the caller lists the region itself.
  if (debugLevel > 0 && !haplotypes.empty() && !callerListsRegion)
    assembly_diagnostics::printRegionSummary(trimmedRegion, readClips.size(), haplotypes.size());
}

}  // namespace activeregion
