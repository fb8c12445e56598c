// TNhaplotyperNovoScan.cpp: the detector engine's active-locus scan behind the
// driver's windows, the activity profile it feeds and the active regions cut
// from it, each piece fetched, clipped, assembled and trimmed.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "algo/activeregion/GivenAlleles.h"
#include "algo/activeregion/RegionAssembly.h"
#include "algo/activeregion/RegionDebugLock.h"
#include "algo/activeregion/ShardRegions.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/somalyx/smallvariant/LocusStatistics.h"
#include "algo/onco/somalyx/smallvariant/NovoScan.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoEngine.h"
#include "algo/onco/region/RegionDumps.h"
#include "algo/onco/region/RegionRules.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/FAHandle.h"

namespace onco::somalyx {
namespace {

// Finds active loci window by window and turns the regions cut from them into haplotypes for
// calling. scanWindow runs counting passes and filters over a window, then writes each locus's
// activity into profile_ and its depth into tracker_. processRegion later takes one piece, reads
// its depth back from tracker_, assembles haplotypes over the padded piece and hands them to
// calcRegion. The scan must therefore have covered a piece before it is processed. The per-window
// buffers and refBases are members shared between calls, and each window or piece overwrites them.
constexpr std::uint32_t kPadding = 100;

}  // namespace

int TNhaplotyperNovo::Engine::debugLevel(const char* contig, std::uint32_t start, std::uint32_t end) const {
  return detector_->debugLoci().match(contig, start, end);
}

void TNhaplotyperNovo::Engine::scanWindow(std::uint32_t start, std::uint32_t end) {
  static ProfileTimer* const calcTimer = ProfileTimer::get("calc");
  static ProfileTimer* const trackerTimer = ProfileTimer::get("tracker");
  if (start >= end) return;
  const char* contig = context_->shard.contig;
  std::list<Read*> reads;
  const std::uint32_t h = fetchWindow(start, end, param_.read_flag_mask, reads);
  // Everything below runs to h, the end that fetchWindow returned, and not to end; when h equals
  // start there is no locus to record.
  if (h == start) return;
  const std::uint32_t n = h - start;
  stats_.assign(n, LocusStat{});
  flags_.assign(n, 0);
  candidates1_.clear();
  candidates2_.clear();
  const int windowLevel = debugLevel(contig, start, h);
  // The per-locus lookup is paid for only when the window's own level has bit 0x40 or 0x80. The
  // level is stored shifted left by one because bit 0 of status is a separate mark that traceLoci
  // reads: level 0x40 is kept as 0x80.
  if (windowLevel & 0xC0)
    for (std::uint32_t i = 0; i < n; ++i)
      stats_[i].status = (debugLevel(contig, start + i, start + i + 1) & 0xFFFF) << 1;
  // Zeros are the answer for a window without reads: the block below is skipped, yet the profile
  // and the tracker still get a value for every locus.
  probabilities_.assign(n, 0.0);
  extents_.assign(n, 0);
  depths_.assign(n, 0);
  givenEvents_.clear();
  if (givenCache) {
    // From the range start, so that the region pieces behind the scan find
    // their given sites in the same window.
    givenCache->advance(std::min(rangeBegin_, start), h);
    givenCache->getEvents(start, h, givenEvents_);
  }
  if (!reads.empty()) {
    TimerScope timed(calcTimer);
    const char* ref = refBases.data();
    loci_->lociCalcSingleRead1(start, h, ref, reads, stats_.data());
    // The order of passes is fixed. Each filter fills the prefix and candidate buffers that the
    // next counting pass takes, and flags_ gathers the grounds for rejecting a locus, so zero at
    // the end means active.
    filterLociStage1(start, h, ref, stats_.data(), flags_.data(), param_.min_tumor_allele_frac, candidates1_,
                     prefix1_);
    loci_->lociCalcSingleRead2(start, h, ref, reads, prefix1_.data(), candidates1_.data(), stats_.data());
    filterLociStage2(start, h, stats_.data(), flags_.data(), param_.min_init_tumor_lod, candidates1_, candidates2_,
                     prefix2_);
    if (!param_.ignoreNormalLodLoc()) {
      loci_->lociCalcSingleRead3(start, h, ref, reads, prefix2_.data(), candidates2_.data(), stats_.data());
      loci_->lociMarkGermline(start, h, candidates2_.data(), stats_.data(), flags_.data());
    }
    // Every locus keeps its depth.
    const std::vector<char> mask = workItemMask(start, h);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (mask[i]) probabilities_[i] = flags_[i] == 0 ? 1.0 : 0.0;
      depths_[i] = stats_[i].depth;
    }
    if (windowLevel & 0x40) traceLoci(start, n, mask);
  }
  // Comes after the loop above, which would otherwise overwrite the forced values, and outside the
  // reads block, so that given sites are handled in a window without reads too.
  forceGivenSites(givenEvents_, start, h, probabilities_.data(), extents_.data());
  TimerScope timed(trackerTimer);
  profile_.addStates(start, h, probabilities_.data(), extents_.data());
  tracker_.set(start, h, depths_.data());
}

void TNhaplotyperNovo::Engine::traceLoci(std::uint32_t start, std::uint32_t n, const std::vector<char>& mask) const {
  const char* contig = context_->shard.contig;
  for (std::uint32_t i = 0; i < n; ++i) {
    const LocusStat& s = stats_[i];
    const std::int32_t f = flags_[i];
    // Undoes the shift made in scanWindow: status 0x81 gives level 0x40, which is traced, with bit
    // 0 set. Loci that failed on the reference base, the fraction or the tumor base are left out.
    if (((s.status >> 1) & 0xFFFF) < 0x40 || !mask[i] || (f & (kLocusNotAcgt | kLocusLowFraction | kLocusNoTumorBase)))
      continue;
    // Positions print 1-based: start 999 with i 0 gives 1000.
    const unsigned long pos = static_cast<unsigned long>(start) + i + 1;
    std::fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                 contig, pos, s.refCount, s.altCount, s.altFraction, s.tumorAltLogLik, s.tumorNullLogLik, s.tumorLod);
    // The trace stops at the test the locus failed, so a low tumor LOD prints no normal counts.
    if (f & kLocusLowTumorLod) continue;
    std::fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, pos,
                 s.normalRefCount, s.normalAltCount, s.normalNullLogLik, s.normalAltLogLik, s.normalLod);
    if (f & kLocusNormalEvidence) continue;
    if (s.status & 1)
      std::fprintf(stderr, "Locus %s:%lu is active after check normal.\n", contig, pos);
    else
      std::fprintf(stderr, "Locus %s:%lu is active without normal.\n", contig, pos);
  }
}

void TNhaplotyperNovo::Engine::processRegion(const Interval& piece) {
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  static ProfileTimer* const calcRegionTimer = ProfileTimer::get("calc_region");
  // A piece of the active run that reaches over the shard start belongs to
  // the shard before, which calls that run whole (ShardOwnership).
  if (!ownership_.owns(piece)) return;

  activeregion::RegionAssembly region;
  region.activeRegion = piece;
  // A piece [1000, 1200) becomes [900, 1300), held within the contig. Reads and reference cover
  // this wider span, while given alleles and depth are taken over the piece itself.
  region.paddedRegion = padRegion(piece, kPadding, contigLength());
  const Interval& padded = region.paddedRegion;
  std::list<Read*> reads;
  fetchRegion(region, param_.read_flag_mask, reads);
  {
    TimerScope timed(clipTimer);
    makeReadClips(padded.start, padded.end, static_cast<std::uint8_t>(param_.min_base_qual), reads,
                  region.readClips, static_cast<std::uint32_t>(param_.trim_mode));
    auto& clips = region.readClips;
    // Only the clips of reads below min_map_qual go; the reads stay in the list that calcRegion
    // receives.
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [this](const ReadClip& c) { return c.read->mapq < param_.min_map_qual; }),
                clips.end());
  }
  if (givenCache) {
    pieceEvents_.clear();
    givenCache->getEvents(piece.start, piece.end, pieceEvents_);
    activeregion::collectGivenAlleleEntries(pieceEvents_, piece.start, piece.end, padded.end, region.givenAlleles,
                                            algo_->name(), givenCache->path());
    // With given alleles only the pieces that hold some are called.
    if (region.givenAlleles.empty()) return;
  }
  const int level = debugLevel(padded.contig, padded.start, padded.end);
  // Scoped: a piece that throws must not leave the lock held.
  std::unique_lock<std::recursive_mutex> debugHold;
  if (level > 0) {
    // Held until the function returns, so the traces of calcRegion stay together with this
    // opening. The mutex is recursive, so the same thread may lock it again further down.
    debugHold = std::unique_lock<std::recursive_mutex>(activeregion::regionDebugLock());
    printRegionOpening(piece, padded, level, reads, region.readClips, detector_->normalIndex());
  }
  // The depth is read before the tracker is advanced to the piece's end.
  region.minDepth = tracker_.minWindowMean(piece.start, piece.end);
  tracker_.advance(piece.end);
  region.activity.assign(padded.end - padded.start, 0.0);
  region.debugLevel = level;
  region.callerListsRegion = true;
  region.run(assemblyOptions_, nullptr);
  if (region.haplotypes.empty()) return;
  if (level > 0)
    std::fprintf(stderr, "#%s:%u-%u\n", region.trimmedRegion.contig, region.trimmedRegion.start + 1,
                 region.trimmedRegion.end);
  // calcRegion sees the reference through these members, so the bases and both bounds must change
  // together: 400 bases from 900 put refEnd at 1300.
  refBases.swap(region.refBases);
  refStart = padded.start;
  refEnd = padded.start + static_cast<std::uint32_t>(refBases.size());
  std::vector<const Haplotype*> haplotypes;
  // Borrowed pointers: region owns the haplotypes and dies on return, so calcRegion must not keep
  // them.
  for (const auto& hap : region.haplotypes) haplotypes.push_back(hap.get());
  TimerScope timed(calcRegionTimer);
  calcRegion(piece, region.trimmedRegion, region.extendedRegion, haplotypes, reads, region.givenAlleles);
}

}  // namespace onco::somalyx
