// HaplotyperEngine.cpp: the Haplotyper engine's shard traversal: windows
// processed behind the driver, active regions cut from the activity profile,
// and their tasks finished in genome order.
#include "algo/vcall/haplotyper/HaplotyperEngine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/RegionDebugLock.h"
#include "algo/annotator/ReadEvidence.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/log/Logger.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The engine works at least this far behind the driver (in gVCF mode, as far
// as the longest read reaches, when that is further).
constexpr std::uint32_t kLag = 100;
// A region's reads reach this far past it (its padding, AssemblyTask.cpp).
constexpr std::uint32_t kRegionPadding = 100;

const Logger& haplotyperLogger() {
  static const Logger logger("Haplotyper");
  return logger;
}

bool sameContig(const char* a, const char* b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

}  // namespace

activeregion::RegionAssemblyOptions assemblyOptions(const Haplotyper::Param& param) {
  activeregion::RegionAssemblyOptions o;
  o.kmer_sizes = param.kmer_sizes;
  o.prune_factor = param.prune_factor;
  o.min_base_qual_asm = param.min_base_qual_asm;
  o.assemble_mode = param.assemble_mode;
  o.resample_depth = param.resample_depth;
  o.expect_dcov_MK = param.expect_dcov_MK;
  o.clean_nocall_base = param.clean_nocall_base;
  o.coalign_hap = param.coalign_hap;
  o.output_assemble_metric = param.output_assemble_metric;
  o.trim_extend_deletions = param.trim_extend_deletions;
  o.fg = param.fg;
  o.coverage = param.coverage;
  o.logger = &haplotyperLogger();
  o.debugLock = &activeregion::regionDebugLock();
  return o;
}

Haplotyper::Engine::Engine(AlgoContext* context, Haplotyper* haplotyper)
    : VariantCallAlgo::Engine(context, haplotyper),
      param_(haplotyper->param()),
      hmm_(&haplotyper->hmm()),
      table_(&haplotyper->table()),
      profile_(50, 17.0, 1e-5),
      refConfidence_(*this, param_, haplotyper->table(), haplotyper->debugLoci(), samples->size()) {
  genotypeWidth_ = table_->activityWidth();
  activityGLs_.resize(samples->size());
  sampleGLs_.resize(samples->size());
  nonRefAlleles_.assign(1, Allele("<NON_REF>", 0));
  altBuffer_.reserve(1024);
  bamOutput_ = haplotyper->bamOutput();
  if (haplotyper->hapBamWriter() != nullptr) bamWriter_ = std::make_unique<activeregion::HapBamWriter>(*haplotyper->hapBamWriter());
  buffering_ = false;
  profile_.centredExtents = param_.centred_extents;
  debugLoci_ = &haplotyper->debugLoci();
  assemblyOptions_ = assemblyOptions(param_);
}

Haplotyper::Engine::~Engine() {
  // Bodies still on the pool use their tasks: let them finish first.
  for (auto& task : tasks)
    if (task->future.valid()) task->future.wait();
}

std::uint32_t Haplotyper::Engine::contigLength() const {
  return context_->contig != nullptr ? context_->contig->end : windowEnd_;
}

Haplotyper::RefConfidenceModel::Host::Window Haplotyper::Engine::referenceWindow() const {
  return {refBases.data(), refStart, refEnd};
}

int Haplotyper::Engine::outputSample(const Read& read) const { return sampleOf(read); }

void Haplotyper::Engine::addBlockSites(std::uint32_t from, std::uint32_t to, const char* bases,
                                       const std::int32_t* depths, const double* likelihoods, int ploidy) {
  addGVCFSites(from, to, bases, depths, likelihoods, ploidy);
}

const Interval* Haplotyper::Engine::currentInterval() const {
  if (context_->shard.interval != nullptr) return context_->shard.interval;
  return &contigInterval_;
}

int Haplotyper::Engine::currentIntervalIndex() const {
  return context_->shard.interval != nullptr ? context_->shard.workItem : 0;
}

void Haplotyper::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  const std::uint32_t contigLength = context_->contig != nullptr ? context_->contig->end : shard.end;
  contigInterval_ = {shard.contig, 0, contigLength};
  const Interval* interval = currentInterval();
  profile_.reset(interval->start);
  const std::uint32_t ext = static_cast<std::uint32_t>(std::max(profile_.getExtension(), 100));
  neededStart_ = shard.start > ext ? shard.start - ext : 0;
  const std::uint64_t wide = static_cast<std::uint64_t>(shard.end) + 2 * static_cast<std::uint64_t>(
                                 std::max(param_.max_region_size, 0)) + ext;
  windowEnd_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(contigLength, wide));
  neededEnd_ = windowEnd_;
  lastRegionStart = lastRegionEnd = shard.start;
  depthTracker_.reset(neededStart_, param_.resample_read_len);
  activityTracker_.reset(neededStart_);
  nextStart_ = 0;
  readReach_ = 0;
  lag_ = kLag;
  // The active run holding the position before the shard, if any, belongs to
  // the previous shard, which calls it whole: this shard's own regions start
  // past the first inactive position from there on, and the run that holds
  // its last position is this shard's, followed to its end. At the start of
  // an interval nothing spreads before the shard, so there is no such run;
  // at its end no shard follows.
  ownership_.reset(shard.start, shard.end, shard.start <= interval->start,
                   shard.end >= std::min(interval->end, contigLength));
  openShardBam();
}

void Haplotyper::Engine::process(std::uint32_t from, std::uint32_t to) {
  const Shard& shard = context_->shard;
  if (emitMode == VariantCallAlgo::kEmitGvcf) noteReadReach(from == shard.start ? neededStart_ : from, to);
  std::uint32_t a = processedTo_;
  if (from == shard.start) {
    a = from < lag_ ? 0 : from - lag_;
    if (neededStart_ < a) processWindow(neededStart_, a);
  }
  // A lag grown since the last window holds the engine where it was.
  const std::uint32_t b = std::max(a, to < lag_ ? 0 : to - lag_);
  processWindow(a, b);
  processedTo_ = b;
  if (to == shard.end && b < windowEnd_) processWindow(b, windowEnd_);
  driveRegions(false);
}

void Haplotyper::Engine::noteReadReach(std::uint32_t from, std::uint32_t to) {
  std::list<Read*> reads;
  context_->reads->getReads(from, to, param_.read_flag_mask, reads);
  for (const Read* read : reads) {
    // The span of its bases: a skip at an edge of the reading reaches
    // nothing, and its soft clips lie beside its aligned bases (a clip that
    // keeps them places them there).
    const std::uint32_t first = read->alignedStart(), last = read->alignedEnd();
    std::uint32_t span = last > first ? last - first : 0;
    for (int i = 0; i < read->cigarLen; ++i)
      if ((read->cigarOp(i) & 15) == kCigarSoftClip) span += read->cigarOp(i) >> 4;
    readReach_ = std::max({readReach_, span, static_cast<std::uint32_t>(std::max(read->len, 0))});
  }
  lag_ = std::max(kLag, readReach_);
}

void Haplotyper::Engine::processWindow(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* const fetchRefTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* const calcTimer = ProfileTimer::get("calc");
  static ProfileTimer* const activeTimer = ProfileTimer::get("active");
  static ProfileTimer* const trackerTimer = ProfileTimer::get("tracker");
  if (from >= to) return;
  resizeEvidence(to - from);
  std::uint32_t end = to;
  {
    TimerScope timed(fetchRefTimer);
    refBases.resize(to - from);
    const std::int32_t got = context_->reference->fetch(context_->shard.contig, from, to, refBases.data());
    if (got < 0)
      throw std::runtime_error(formatErrorMessage("%s: failed to read the reference at %s:%u-%u",
                                                  owner()->name().c_str(), context_->shard.contig, from + 1, to));
    if (got == 0) return;
    end = from + static_cast<std::uint32_t>(got);
    refBases.resize(static_cast<std::size_t>(got));
    refStart = from;
    refEnd = end;
  }
  std::list<Read*> reads;
  {
    TimerScope timed(fetchTimer);
    context_->reads->getReads(from, end, param_.read_flag_mask, reads);
  }
  if (!reads.empty()) {
    TimerScope timed(calcTimer);
    accumulateEvidence(from, end, refBases.data(), reads);
  }

  // Only positions inside the run's intervals, up to the current one, may be
  // active: the others lose their depth and with it their evidence mark.
  {
    const Interval* q = currentInterval();
    int index = currentIntervalIndex();
    std::vector<bool> marked(end - from, false);
    if (index >= 0 && sameContig(q->contig, context_->shard.contig) && q->end > from) {
      const Interval* p = q;
      for (;;) {
        for (std::uint32_t x = std::max(p->start, from); x < std::min(p->end, end); ++x) marked[x - from] = true;
        if (index == 0 || p == &contigInterval_) break;
        const Interval* prev = p - 1;
        if (!sameContig(prev->contig, q->contig) || prev->end <= from) break;
        p = prev;
        --index;
      }
    }
    for (std::uint32_t i = 0; i < end - from; ++i)
      if (!marked[i]) depths_[i] = 0;
  }

  double* prob = clipMeans_.data();
  std::int32_t* ext = clipCounts_.data();
  if (!reads.empty()) {
    TimerScope timed(activeTimer);
    computeActivity(from, end, prob, ext);
  }
  if (givenCache) {
    givenCache->advance(neededStart_, end);
    std::vector<const VCFCache::Event*> events;
    givenCache->getEvents(from, end, events);
    for (const VCFCache::Event* e : events) {
      if (e->pos < 0 || static_cast<std::uint32_t>(e->pos) < from || static_cast<std::uint32_t>(e->pos) >= end) continue;
      const char* filter = e->line + e->filterOffset;
      if (std::strcmp(filter, ".") != 0 && std::strcmp(filter, "PASS") != 0) continue;
      prob[e->pos - from] = 1.0;
      ext[e->pos - from] = 0;
    }
  }
  TimerScope timed(trackerTimer);
  profile_.addStates(from, end, prob, ext);
  depthTracker_.set(from, end, reinterpret_cast<const std::int32_t*>(depths_.data()));
  activityTracker_.set(from, end, prob);
}

void Haplotyper::Engine::driveRegions(bool final) {
  static ProfileTimer* const regionTimer = ProfileTimer::get("region");
  TimerScope timed(regionTimer);
  const Shard& shard = context_->shard;
  // Before any region is cut past it.
  ownership_.advance(profile_, final);
  // gVCF: the blocks begin where the shard before stops covering, as the
  // blocks of one shard run on there; none are made before that is known.
  const bool gvcf = emitMode == VariantCallAlgo::kEmitGvcf;
  if (gvcf && ownership_.startKnown() && lastRegionEnd < ownership_.coverStart())
    lastRegionStart = lastRegionEnd = ownership_.coverStart();
  std::uint32_t s = 0, e = 0;
  std::vector<Interval> pieces;
  while (profile_.nextRegion(s, e, 50, param_.max_region_size)) {
    pieces.clear();
    splitByIntervals(currentIntervalIndex(), currentInterval(), ownership_.clip(Interval{shard.contig, s, e}),
                     static_cast<std::uint32_t>(std::max(param_.max_region_size, 1)), pieces);
    for (const Interval& piece : pieces) queueRegion(piece);
  }
  nextStart_ = e;
  if (gvcf && ownership_.startKnown()) queueInactiveGap(e);

  while (!tasks.empty()) {
    AssemblyTask& head = *tasks.front();
    if (head.future.valid() && head.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
    if (head.future.valid()) head.future.get();
    std::unique_ptr<AssemblyTask> task = std::move(tasks.front());
    tasks.pop_front();
    finishTask(std::move(task));
  }
  thread_coop* pool = context_->pool;
  const std::size_t limit =
      final ? 0
            : param_.assemble_qlen < 0 ? 2 * static_cast<std::size_t>(pool != nullptr ? pool->workerCount() : 0)
                                       : static_cast<std::size_t>(param_.assemble_qlen);
  while (tasks.size() > limit) {
    AssemblyTask& head = *tasks.front();
    if (head.future.valid()) {
      if (pool != nullptr) pool->run(0);
      head.future.get();
    }
    std::unique_ptr<AssemblyTask> task = std::move(tasks.front());
    tasks.pop_front();
    finishTask(std::move(task));
  }

  // Reads still needed: those of the queued tasks' padded regions, of regions
  // not cut yet (they start at or after nextStart_) and of the next window.
  std::uint32_t keep = nextStart_ > kLag ? nextStart_ - kLag : 0;
  if (!tasks.empty()) {
    const AssemblyTask& head = *tasks.front();
    keep = std::min(keep, head.paddedRegion.start);
    // gVCF: the blocks of the gap before the task read from 100 bases before it.
    const Interval& gap = head.inactiveGap;
    if (emitMode == VariantCallAlgo::kEmitGvcf && gap.start < gap.end)
      keep = std::min(keep, gap.start > kLag ? gap.start - kLag : 0);
  }
  keep = std::min(keep, profile_.lastEnd());
  if (!final) neededStart_ = std::max(neededStart_, keep);
}

void Haplotyper::Engine::finishTask(std::unique_ptr<AssemblyTask> task) {
  calcRegion(task.get());
  const std::uint32_t end = task->activeRegion.end;
  neededStart_ = std::max(neededStart_, end < kLag ? 0 : end - kLag);
}

std::unique_ptr<Algo::Result> Haplotyper::Engine::endShard() {
  // The active run that crosses the shard end is called here whole (up to
  // its cut, when too long), as the next shard skips it, wherever the shards
  // are cut.
  windowEnd_ = ownership_.follow(context_->reads, windowEnd_, currentInterval()->end, contigLength(), kRegionPadding,
                                 neededEnd_, [this](std::uint32_t from, std::uint32_t to) {
                                   processWindow(from, to);
                                   driveRegions(false);
                                 });
  profile_.truncate(currentInterval()->end);
  driveRegions(true);
  ownership_.logRunCut(owner()->name().c_str(), context_->shard.contig);
  // gVCF: a shard that the run over its start covers whole writes nothing;
  // its border blocks stand where the shard before stops covering, so that
  // joining them keeps that shard's blocks past this one's end.
  const std::uint32_t coverStart = ownership_.coverStart();
  if (emitMode == VariantCallAlgo::kEmitGvcf && coverStart > context_->shard.end && headBlock.start == -1 &&
      !openBlock.isOpen()) {
    headBlock.clear(static_cast<std::int32_t>(coverStart));
    openBlock.clear(static_cast<std::int32_t>(coverStart));
  }
  auto result = std::make_unique<Haplotyper::Result>();
  result->inner = VariantCallAlgo::Engine::endShard();
  result->bamPath = closeShardBam();
  result->metrics = std::move(metrics_);
  metrics_ = AssemblyMetrics();
  return result;
}

void Haplotyper::Engine::writeRecord(const VCFRecord& record) {
  if (!buffering_) {
    VariantCallAlgo::Engine::writeRecord(record);
    return;
  }
  recordBuffer_.push_back(record);
  // A reference block borrows its base from the open block, which moves on
  // before the buffer is written: it borrows a constant byte instead.
  VCFRecord& held = recordBuffer_.back();
  if (held.ref.length == 1 && held.ref.bases != nullptr) {
    static const auto kBytes = [] {
      std::array<char, 256> bytes{};
      for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
      return bytes;
    }();
    held.ref.bases = &kBytes[static_cast<unsigned char>(held.ref.bases[0])];
  }
}

void Haplotyper::Engine::writeBlock(const GQBlock& block) {
  if (!buffering_) {
    VariantCallAlgo::Engine::writeBlock(block);
    return;
  }
  static const std::string kNoSample;
  writeRecord(VCFRecord(block, context_->shard.contig, samples->empty() ? kNoSample : samples->front()));
}

bool Haplotyper::Engine::fetchReference(const Interval& region) {
  static ProfileTimer* const fetchRefTimer = ProfileTimer::get("fetch_ref");
  TimerScope timed(fetchRefTimer);
  refBases.resize(region.end > region.start ? region.end - region.start : 0);
  const std::int32_t got =
      region.end > region.start ? context_->reference->fetch(region.contig, region.start, region.end, refBases.data())
                                : 0;
  if (got < 0)
    throw std::runtime_error(formatErrorMessage("%s: failed to read the reference at %s:%u-%u",
                                                owner()->name().c_str(), region.contig, region.start + 1,
                                                region.end));
  refBases.resize(static_cast<std::size_t>(got));
  for (char& c : refBases)
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = 'N';
  refStart = region.start;
  refEnd = region.start + static_cast<std::uint32_t>(got);
  return got > 0;
}

void Haplotyper::Engine::fetchRegion(const Interval& region, std::list<Read*>& reads) {
  static ProfileTimer* const fetchRegionTimer = ProfileTimer::get("fetch_region");
  if (!fetchReference(region)) return;
  TimerScope timed(fetchRegionTimer);
  context_->reads->getReads(region.start, refEnd, param_.read_flag_mask, reads);
  reads.remove_if([this](Read* r) { return sampleOf(*r) < 0 || r->mapq < param_.min_map_qual; });
}

void Haplotyper::Engine::fetchRegion(const Interval& region, std::vector<Read*>& reads) {
  static ProfileTimer* const fetchRegionTimer = ProfileTimer::get("fetch_region");
  if (!fetchReference(region)) return;
  TimerScope timed(fetchRegionTimer);
  context_->reads->getReads(region.start, refEnd, param_.read_flag_mask, reads);
  std::erase_if(reads, [this](Read* r) { return sampleOf(*r) < 0 || r->mapq < param_.min_map_qual; });
}
