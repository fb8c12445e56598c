// AssemblyTask.cpp: the set-up of an active region's assembly task on the
// engine thread, and its body: the local and feature-graph assemblers and the
// trimming of the region and its haplotypes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/Trimmer.h"
#include "algo/assembler/local/HCLocalAssembler.h"
#include "algo/assembler/local/MultiKmerAssembler.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "algo/assembler/local/ResampleReads.h"
#include "algo/vcall/haplotyper/AssemblyDiagnostics.h"
#include "algo/activeregion/StrErrorClipper.h"
#include "algo/vcall/haplotyper/GivenAlleles.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "base/ProfileTimer.h"
#include "base/ThreadCoop.h"
#include "base/TimerScope.h"
#include "readdata/reads/Read.h"

namespace {

constexpr std::uint32_t kPadding = 100;
constexpr std::int32_t kMultiKmer = 8;

// Debugged regions print their listings one at a time.
std::mutex& debugLock = regionDebugLock();

}  // namespace

Haplotyper::AssemblyTask::AssemblyTask() = default;
Haplotyper::AssemblyTask::~AssemblyTask() = default;

void Haplotyper::Engine::queueRegion(const Interval& region) {
  const Shard& shard = context_->shard;
  if (region.end <= shard.start) return;
  // The run that crosses into this shard from the previous one is called
  // there; this shard's regions begin after it.
  if (!ownKnown_ || region.start < ownFrom_) return;
  if (region.start >= shard.end &&
      !(lastRegionStart < shard.end && region.start <= lastRegionEnd && lastRegionStart < lastRegionEnd))
    return;

  auto task = std::make_unique<AssemblyTask>();
  task->activeRegion = region;
  task->paddedRegion = {region.contig, region.start < kPadding ? 0 : region.start - kPadding,
                        std::min<std::uint32_t>(region.end + kPadding, contigLength())};
  task->trimmedRegion = task->extendedRegion = {region.contig, 0, 0};
  task->gvcfMode = emitMode == VariantCallAlgo::kEmitGvcf ? 1 : 0;
  task->variantTypes = static_cast<std::uint32_t>(varTypes);
  task->param = &param_;
  task->metrics = &metrics_;
  task->inactiveGap = {region.contig, lastRegionEnd, region.start};
  lastRegionStart = region.start;
  lastRegionEnd = region.end;

  task->minDepth = depthTracker_.minWindowMean(region.start, region.end);
  depthTracker_.advance(region.end);
  activityTracker_.get(task->paddedRegion.start, task->paddedRegion.end, task->activity);
  activityTracker_.advance(task->paddedRegion.start);

  fetchRegion(task->paddedRegion, task->reads);
  std::swap(refBases, task->refBases);
  // The body reads the reads on another thread: their bases are decoded here,
  // on the thread that owns the cache.
  for (Read* r : task->reads) {
    r->getBases();
    r->getQuals();
  }
  {
    static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
    TimerScope timed(clipTimer);
    makeReadClips(task->paddedRegion.start, task->paddedRegion.end, static_cast<std::uint8_t>(param_.min_base_qual),
                  task->reads, task->readClips, param_.clip_flags);
    if (param_.trim_str_errors >= 1)
      clipStrErrors(task->readClips, 3, param_.min_base_qual_asm, task->refBases, task->paddedRegion.start, nullptr);
    fixMateOverlaps(task->readClips);
  }
  if (givenCache) {
    collectGivenAlleles(*task);
    if (task->givenAlleles.empty()) return;
  }
  thread_coop* pool = context_->pool;
  if (param_.assemble_qlen != 0 && pool != nullptr && pool->workerCount() >= 2) {
    AssemblyTask* body = task.get();
    task->future = pool->submit([body]() { body->run(); });
  }
  tasks.push_back(std::move(task));
}

void Haplotyper::AssemblyTask::run() {
  state = 1;
  if (activeRegion.start >= activeRegion.end) return;
  const int debugLevel = dbglocMatch(paddedRegion.contig, paddedRegion.start, paddedRegion.end);
  std::unique_lock<std::mutex> debugging(debugLock, std::defer_lock);
  if (debugLevel > 0) {
    debugging.lock();
    assembly_diagnostics::printRegionStart(debugLevel, activeRegion, paddedRegion, readClips);
  }
  FILE* debugFile = (debugLevel & 4) ? stderr : nullptr;

  Haplotype ref;
  ref.bases = refBases.data();
  ref.len = refBases.size();
  ref.loc = {static_cast<int32_t>(paddedRegion.start), static_cast<int32_t>(paddedRegion.end), paddedRegion.contig};
  ref.isRef = true;
  ref.score = 0;
  ref.cigar.assign(1, static_cast<std::uint32_t>(refBases.size()) << 4);
  AssemblyResultSet set;

  const bool multiKmer = (param->assemble_mode & kMultiKmer) != 0;
  const bool given = !givenAlleles.empty();
  const int mode = given ? 0 : (param->assemble_mode & ~kMultiKmer);
  bool local = false, featureGraph = false, fallBack = false;
  switch (mode) {
    case 0: local = true; break;
    case 1: local = minDepth < param->resample_depth; featureGraph = !local; break;
    case 2: featureGraph = true; break;
    case 3: local = featureGraph = true; break;
    case 4:
      local = minDepth < param->resample_depth;
      featureGraph = !local;
      fallBack = local;
      break;
    default: break;
  }

  if (debugLevel & 4)
    assembly_diagnostics::printAssemblerChoice(paddedRegion, ref, readClips.size(), featureGraph, local);

  GivenHaplotypes givenHaps;
  if (local) {
    if (given) buildGivenHaplotypes(givenAlleles, ref, givenHaps);
    const std::int32_t minK = *std::min_element(param->kmer_sizes.begin(), param->kmer_sizes.end());
    static ProfileTimer* const assembleTimer = ProfileTimer::get("assemble_region");
    TimerScope timed(assembleTimer);
    std::unique_ptr<AssemblerBase> assembler;
    std::unique_ptr<GRAPH::ReadSequenceList> list;
    if (multiKmer) {
      auto mk = std::make_unique<MultiKmerAssembler>(minK, param->min_base_qual_asm);
      mk->minKmerSize = mk->maxKmerSize = minK;
      mk->maskMismatches = param->clean_nocall_base;
      mk->mismatchMaskThreshold = param->clean_nocall_base ? 90.0 : 0.0;
      mk->alignClippedHaplotypes = param->coalign_hap;
      mk->setCoverageParam(param->coverage, std::min(param->expect_dcov_MK, minDepth));
      std::vector<ReadClip> resampled;
      resampleReads(readClips, resampled, static_cast<std::int32_t>(paddedRegion.end - paddedRegion.start),
                    param->expect_dcov_MK);
      list = mk->makeReadSequenceList(resampled, ref, givenHaps.pointers, debugFile, minK, activity);
      assembler = std::move(mk);
    } else {
      auto hc = std::make_unique<HCLocalAssembler>(&param->kmer_sizes, param->min_base_qual_asm);
      list = hc->makeReadSequenceList(readClips, ref, givenHaps.pointers, debugFile, minK);
      assembler = std::move(hc);
    }
    assembler->pruneFactor = param->prune_factor;
    assembler->debugLevel = debugLevel;
    assembler->runLocalAssembly_(*list, ref, set);
    if (param->output_assemble_metric) assembly_diagnostics::countAssembly(*list, set, *metrics);
    if (debugLevel & 4) assembly_diagnostics::printLocalAssembly(paddedRegion, *list, set, ref);
  }
  if (featureGraph || (fallBack && set.getHaplotypeCount() <= 1)) {
    static ProfileTimer* const fgTimer = ProfileTimer::get("fg_assemble");
    TimerScope timed(fgTimer);
    FeatureGraphAssembler fg(&param->fg, debugLevel);
    fg.assemble(ref, readClips, set);
    if (debugLevel & 4) assembly_diagnostics::printFeatureGraphAssembly(paddedRegion, set);
  }
  if (debugLevel & 4) assembly_diagnostics::printAssembledHaplotypes(set, ref);

  {
    static ProfileTimer* const trimTimer = ProfileTimer::get("trim_region");
    TimerScope timed(trimTimer);
    Trimmer trimmer;
    trimmer.indelPadding = 150;
    trimmer.snpPadding = 20;
    trimmer.maxExtension = given ? 300 : 25;
    trimmer.markIndelZones = multiKmer;
    trimmer.extendByDeletions = param->trim_extend_deletions;
    std::vector<const Haplotype*> haps;
    for (const auto& h : set.haplotypes) haps.push_back(h.get());
    const Haplotype& setRef = set.refHaplotype != nullptr ? *set.refHaplotype : ref;
    GenomeLoc trimmed{0, 0, activeRegion.contig}, extended{0, 0, activeRegion.contig};
    const GenomeLoc active{static_cast<int32_t>(activeRegion.start), static_cast<int32_t>(activeRegion.end),
                           activeRegion.contig};
    trimmer.trimActiveRegion(active, 100, setRef, haps, givenHaps.events, trimmed, extended, haplotypes,
                             gvcfMode != 0, debugFile);
    trimmedRegion = {activeRegion.contig, static_cast<std::uint32_t>(trimmed.start),
                     static_cast<std::uint32_t>(trimmed.stop)};
    extendedRegion = {activeRegion.contig, static_cast<std::uint32_t>(extended.start),
                      static_cast<std::uint32_t>(extended.stop)};
  }
  if (debugLevel > 0 && !haplotypes.empty())
    assembly_diagnostics::printRegionSummary(trimmedRegion, readClips.size(), haplotypes.size());
}
