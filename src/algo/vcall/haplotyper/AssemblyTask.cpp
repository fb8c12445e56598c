// AssemblyTask.cpp: the set-up of an active region's assembly task on the
// engine thread (and in gVCF mode that of an inactive gap's task), its body
// (the shared region assembly) and its given alleles.
#include <algorithm>

#include "algo/activeregion/GivenAlleles.h"
#include "algo/activeregion/StrErrorClipper.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"

namespace {

// Packs a region, or the gap left between regions, into a task holding its own reads, reference
// bases and tracker values, so that its body can run on another thread. lastRegionEnd links the
// tasks: a region's gap begins where the one before ended, and queueInactiveGap covers the rest.
// Regions must therefore come in ascending order, and each tracker is read before it is advanced.
constexpr std::uint32_t kPadding = 100;

}  // namespace

void Haplotyper::Engine::queueRegion(const Interval& region) {
  // Leaves before any engine state changes, so a region owned elsewhere moves neither the trackers
  // nor lastRegionEnd.
  if (!ownership_.owns(region)) return;

  auto task = std::make_unique<AssemblyTask>();
  task->activeRegion = region;
  // Positions are unsigned, so the start is tested before subtracting: a region at 40 is padded to
  // 0 instead of wrapping round. The end stops at the contig's length.
  task->paddedRegion = {region.contig, region.start < kPadding ? 0 : region.start - kPadding,
                        std::min<std::uint32_t>(region.end + kPadding, contigLength())};
  task->trimmedRegion = task->extendedRegion = {region.contig, 0, 0};
  task->gvcfMode = emitMode == VariantCallAlgo::kEmitGvcf;
  task->variantTypes = static_cast<std::uint32_t>(varTypes);
  task->debugLevel = debugLoci_->match(task->paddedRegion.contig, task->paddedRegion.start, task->paddedRegion.end);
  task->options = &assemblyOptions_;
  task->metrics = &metrics_;
  // Must be taken before lastRegionEnd is overwritten below.
  task->inactiveGap = {region.contig, lastRegionEnd, region.start};
  lastRegionStart = region.start;
  lastRegionEnd = region.end;

  task->minDepth = depthTracker_.minWindowMean(region.start, region.end);
  depthTracker_.advance(region.end);
  activityTracker_.get(task->paddedRegion.start, task->paddedRegion.end, task->activity);
  // Advances only to the padded start, not to the region's end, because the next region's padding
  // can reach back over this one.
  activityTracker_.advance(task->paddedRegion.start);

  fetchRegion(task->paddedRegion, task->reads);
  // Hands the bases to the task without a copy; the engine is left with the task's former string
  // until it is filled again.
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
      activeregion::clipStrErrors(task->readClips, 3, param_.min_base_qual_asm, task->refBases, task->paddedRegion.start, nullptr);
    fixMateOverlaps(task->readClips);
  }
  if (givenCache) {
    collectGivenAlleles(*task);
    // No task is queued, but the trackers and lastRegionEnd have already moved past the region.
    if (task->givenAlleles.empty()) return;
  }
  thread_coop* pool = context_->pool;
  // Without a suitable pool the task is still queued, only not started here.
  if (param_.assemble_qlen != 0 && pool != nullptr && pool->workerCount() >= 2) {
    // The raw pointer stays good when the unique_ptr moves into the queue, since the task itself
    // does not move. The task must outlive its future.
    AssemblyTask* body = task.get();
    task->future = pool->submit([body]() { body->run(); });
  }
  tasks.push_back(std::move(task));
}

// Does nothing if the last region already reached the end. With lastRegionEnd 5000, end 7000 and a
// shard ending at 6000, the gap is 5000 to 6000, and a second call finds nothing left.
void Haplotyper::Engine::queueInactiveGap(std::uint32_t end) {
  const Shard& shard = context_->shard;
  if (!(lastRegionEnd < end && lastRegionEnd < shard.end)) return;
  const std::uint32_t to = std::min(end, shard.end);
  auto task = std::make_unique<AssemblyTask>();
  task->inactiveGap = {shard.contig, lastRegionEnd, to};
  // An empty active region at the gap's end: the task has nothing to assemble.
  task->activeRegion = {shard.contig, to, to};
  // Keeps the gap's reads in the cache while the task waits its turn.
  constexpr std::uint32_t kFlank = RefConfidenceModel::kFlank;
  task->paddedRegion = {shard.contig, lastRegionEnd > kFlank ? lastRegionEnd - kFlank : 0, to};
  task->trimmedRegion = task->extendedRegion = {shard.contig, 0, 0};
  task->gvcfMode = true;
  task->options = &assemblyOptions_;
  task->metrics = &metrics_;
  lastRegionStart = lastRegionEnd = to;
  tasks.push_back(std::move(task));
}

void Haplotyper::AssemblyTask::run() {
  // Set before the work begins, so for a pooled task it is the future that tells when the body has
  // finished.
  state = State::kAssembled;
  RegionAssembly::run(*options, metrics);
}

void Haplotyper::Engine::collectGivenAlleles(AssemblyTask& task) {
  std::vector<const VCFCache::Event*> events;
  givenCache->getEvents(task.activeRegion.start, task.activeRegion.end, events);
  activeregion::collectGivenAlleleEntries(events, task.activeRegion.start, task.activeRegion.end, task.paddedRegion.end,
                            task.givenAlleles, algo_->name(), givenCache->path());
}
