// TNhaplotyper2Engine.cpp: TNhaplotyper2's shard frame: windows scanned for
// active loci, regions cut and owned at shard borders, each region's
// reference, reads and clips, and the regions' scoring spread over the pool.
#include "algo/onco/TNhaplotyper2/TNhaplotyper2Engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/RegionDebugLock.h"
#include "algo/activeregion/RegionJobs.h"
#include "algo/activeregion/RegionRecords.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/TNhaplotyper2/TNhaplotyper2Dumps.h"
#include "algo/onco/region/RegionDumps.h"
#include "algo/onco/region/RegionSteps.h"
#include "algo/onco/region/TumorNormalAssembly.h"
#include "base/log/Logger.h"
#include "base/text/FieldParse.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::tnhaplotyper2 {
namespace {

// One clip's debug line: index, sample, name, start, mapping quality, status
// and flag, bases, and the qualities the clip gives (capped where it overlaps
// its mate).
void dumpClip(int index, const ReadClip& c, std::int32_t normalSample) {
  Read& r = *c.read;
  // An empty or inverted clip gives 0, which prints no bases and skips the quality column.
  const int n = std::max(c.eoff - c.soff, 0);
  const bool normal = r.readGroup != nullptr && r.readGroup->sampleIndex == normalSample;
  // Positions are 0-based inside and printed 1-based. The bases are cut by the precision n, since
  // the clip may end before the read does.
  std::fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t%d\t%.*s", index, normal ? 'N' : 'T', r.name, c.sloc + 1, r.mapq,
               static_cast<int>(r.maskWord()), n, r.getBases() + c.soff);
  if (r.getQuals() != nullptr && n > 0) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n));
    const std::uint8_t* q = c.getQuals(buffer.data());
    std::string text(static_cast<std::size_t>(n), ' ');
    // Qualities are written as in FASTQ, offset by 33: quality 30 becomes character 63, a question
    // mark.
    for (int k = 0; k < n; ++k) text[static_cast<std::size_t>(k)] = static_cast<char>(q[k] + 33);
    std::fprintf(stderr, "\t%s", text.c_str());
  }
  std::fprintf(stderr, "\n");
}

const Logger& tnhaplotyper2Logger() {
  // Built once at the first call, and alive until the program ends, so the engines' assembly
  // options can hold its address.
  static const Logger logger("TNhaplotyper2");
  return logger;
}

}  // namespace

// One region from its fetch to its calls.
struct TNhaplotyper2::Engine::RegionWork {
  activeregion::RegionAssembly region;
  // region.readDump refers to this list, so the two have to live and die together.
  std::list<Read*> reads;
  // Filled by scoreRegion.
  std::vector<const Haplotype*> haplotypes;
  // Stays null when assembly leaves no haplotypes; finishRegion returns before using it in that
  // case.
  const Haplotype* ref = nullptr;
  int debug = 0;
  activeregion::VarMap varMap;
  std::vector<Allele> alleles;
  std::vector<std::int32_t> mates;
  std::vector<std::uint32_t> status;
  // One row per clip and one column per haplotype: clip r's row starts at r * haplotype count.
  std::vector<double> likelihoods;
  // Same order as the scored clips, so one index serves this list, mates, status and the
  // likelihood rows.
  std::vector<ReadClip> realigned;
  // Keeps the reads made by the realignment alive until finishRegion is through with the clips.
  std::vector<std::vector<std::unique_ptr<RealignedRead>>> owned;
  std::future<void> scored;  // valid while on the pool
};

// The germline and panel caches are copied per engine because each engine moves them to its own
// contig and window. The assembly options are set once here and then only read, which lets
// scoreRegion use them from pool threads.
TNhaplotyper2::Engine::Engine(AlgoContext* context, TNhaplotyper2* algo)
    : RegionShardEngine(context, algo, algo->hapBamWriter(), algo->bamOutput()), algo_(algo), param_(algo->param()) {
  if (algo->germlineCache() != nullptr) germline_ = std::make_unique<VCFCache>(*algo->germlineCache());
  for (const auto& pon : algo->ponCaches()) pons_.push_back(std::make_unique<VCFCache>(*pon));
  activeregion::RegionAssemblyOptions& o = assemblyOptions_;
  setTumorNormalAssembly(o, param_, rules_);
  o.logger = &tnhaplotyper2Logger();
  o.debugLock = &activeregion::regionDebugLock();
  samples_ = {param_.tumor_sample_index, param_.normal_sample_index, algo->tumorSample(),
              algo->normalSample().empty() ? "NORMAL" : algo->normalSample()};
  contamination_ = contaminationOptions(param_);
}

TNhaplotyper2::Engine::~Engine() {
  // Regions still on the pool use their work and this engine: let them end first.
  for (auto& work : pending_)
    if (work->scored.valid()) work->scored.wait();
}

int TNhaplotyper2::Engine::debugLevelAt(const char* contig, std::uint32_t start, std::uint32_t end) const {
  return algo_->debugLoci().match(contig, start, end);
}

// The resource caches have to be on the shard's contig before the first scanWindow looks up a
// site. The debug loci are checked over the whole contig, so a single debugged locus keeps all the
// shard's regions on this thread.
void TNhaplotyper2::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  beginFrame(0, param_.resample_read_len);
  if (germline_) germline_->setContig(context_->shard.contig);
  for (auto& pon : pons_) pon->setContig(context_->shard.contig);
  // A debugged region prints while it is scored: those stay in order.
  spread_ = debugLevelAt(context_->shard.contig, 0, contigLength()) == 0;
  openParts("");
}

void TNhaplotyper2::Engine::process(std::uint32_t from, std::uint32_t to) {
  // The value before the frame's step is the floor for the correction below: neededStart_ may be
  // held back for a waiting region but never falls under what it already was. With 1000 before,
  // 5000 after the frame and a first waiting region padded from 3000, it ends at 3000; padded from
  // 800, it ends at 1000.
  const std::uint32_t kept = neededStart_;
  RegionShardEngine::process(from, to);
  finishRegions(false);
  // The regions still waiting read their reads when they are finished.
  if (!pending_.empty()) neededStart_ = std::max(kept, std::min(neededStart_, heldFrom()));
}

// Regions are queued in order, so the front one stands for all of them. The largest position for
// an empty queue makes std::min in process and scanWindow ignore it.
std::uint32_t TNhaplotyper2::Engine::heldFrom() const {
  return pending_.empty() ? std::numeric_limits<std::uint32_t>::max() : pending_.front()->region.paddedRegion.start;
}

// Fetches the window's reads, counts bases per locus, marks the loci that fail the active test,
// and hands one activity value and one depth per position to the profile and the tracker. Regions
// are cut later from that profile, so what is recorded here decides what processRegion gets.
void TNhaplotyper2::Engine::scanWindow(std::uint32_t start, std::uint32_t end) {
  static ProfileTimer* const calcTimer = ProfileTimer::get("calc");
  static ProfileTimer* const trackerTimer = ProfileTimer::get("tracker");
  if (start >= end) return;
  const char* contig = context_->shard.contig;
  std::list<Read*> reads;
  const std::uint32_t e = fetchWindow(start, end, param_.read_fetch_mask, reads);
  // Nothing was left of the span, so neither the profile nor the tracker is touched.
  if (e == start) return;
  dropFetchedReads(reads, rules_);
  // The regions still waiting look up their sites when they are finished.
  const std::uint32_t kept = std::min(rangeBegin_, heldFrom());
  for (auto& pon : pons_) pon->advance(kept, e);
  if (germline_) germline_->advance(kept, e);

  const std::uint32_t n = e - start;
  tumor_.assign(n, LocusCounts{});
  normal_.assign(n, LocusCounts{});
  status_.assign(n, 0);
  // One query over the whole window spares the query per position in the usual case of no debug
  // locus. 0xC0 joins the trace bit 0x40 and the dump bit 0x80.
  if (debugLevelAt(contig, start, e) & 0xC0) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const int level = debugLevelAt(contig, start + i, start + i + 1);
      if (level & 0x40) status_[i] |= kTrace;
      if (level & 0x80) status_[i] |= kDump;
    }
  }
  // The zeros stand when the window has no reads: its positions are still added, as inactive and
  // with depth 0, so the profile and tracker have no gap.
  std::vector<double> probabilities(n, 0.0);
  std::vector<std::int32_t> extents(n, 0);
  std::vector<std::int32_t> depths(n, 0);
  if (!reads.empty()) {
    if (debugLevelAt(contig, start, e) & 0x80)
      dumpWindowPileup(refBases.data(), start, e, status_.data(), reads, param_.tumor_sample_index);
    {
      TimerScope timed(calcTimer);
      countLoci(start, e, refBases.data(), reads, param_.tumor_sample_index, tumor_.data(), normal_.data());
      // The germline and panel lookups are optional hooks. A hook is set only when its resource
      // was given, and the panel's is also left out when call_pon_sites asks for calls at panel
      // sites.
      ActiveTest test;
      test.minInitTumorLod = param_.min_init_tumor_lod;
      test.hasNormal = param_.normal_sample_index >= 0;
      test.maxGermlineAf = param_.max_germline_af;
      if (germline_) test.germlineAbove = [this](std::uint32_t p, double* af) { return germlineAbove(p, af); };
      if (!pons_.empty() && !param_.call_pon_sites) test.inPon = [this](std::uint32_t p) { return inPon(p); };
      markActiveLoci(start, n, tumor_.data(), normal_.data(), test, status_.data());
    }
    // Every position keeps its depth.
    const std::vector<char> mask = workItemMask(start, e);
    for (std::uint32_t i = 0; i < n; ++i) {
      // A position is active only if the low status byte is still zero after markActiveLoci; one
      // reason bit is enough to make it 0. Positions outside the mask keep the 0 they started
      // with.
      if (mask[i]) probabilities[i] = (status_[i] & 0xFF) == 0 ? 1.0 : 0.0;
      depths[i] = tumor_[i].depth + normal_[i].depth;
    }
  }
  TimerScope timed(trackerTimer);
  profile_.addStates(start, e, probabilities.data(), extents.data());
  tracker_.set(start, e, depths.data());
}

// Looks for a germline record over p whose AF is greater than max_germline_af and stops at the
// first. *af is written only when the result is true. A record without AF counts as 0. It runs
// inside markActiveLoci through the hook set in scanWindow, and shares the scratch list events_
// with inPon.
bool TNhaplotyper2::Engine::germlineAbove(std::uint32_t p, double* af) {
  events_.clear();
  germline_->getEvents(p, p + 1, events_);
  for (const VCFCache::Event* event : events_) {
    // Keeps only records whose half-open span holds p: pos 99 with end 102 covers 99, 100 and 101.
    if (event->pos < 0 || static_cast<std::uint32_t>(event->pos) > p || event->end <= p) continue;
    double value = 0.0;
    EventFieldIterator it;
    for (EventFieldIterator::init(&it, event, -1); it.ordinal >= 0; EventFieldIterator::next(&it)) {
      // The length is compared as well, so a longer key that merely begins with AF does not match.
      if (it.keyLength == 2 && std::strncmp(it.key, "AF", 2) == 0) {
        // Only the first number of a list counts; "." for none. One that is
        // no frequency is refused: read as 0 it would keep a germline site.
        if (it.value != nullptr) {
          // "0.01,0.2" gives "0.01". Without a comma, find returns npos and substr keeps the whole
          // value.
          const std::string_view first = std::string_view(it.value, it.valueLength).substr(
              0, std::string_view(it.value, it.valueLength).find(','));
          if (first != ".") {
            try {
              value = fieldReal(first, 0, 1, "AF", "value");
            } catch (const std::runtime_error& e) {
              // The parser knows only the text, so the contig and the 1-based position are added
              // here to let the user find the record.
              throw std::runtime_error("the germline resource record at " + std::string(event->line) + ":" +
                                       std::to_string(event->pos + 1) + ": " + e.what());
            }
          }
        }
        break;
      }
    }
    // Strictly greater: a frequency equal to the limit does not make the site germline.
    if (value > param_.max_germline_af) {
      *af = value;
      return true;
    }
  }
  return false;
}

// One event from one panel is enough; unlike germlineAbove, it looks at neither the event's span
// nor its frequency. The list is cleared before each panel so that the test sees that panel's
// events alone.
bool TNhaplotyper2::Engine::inPon(std::uint32_t p) {
  for (auto& pon : pons_) {
    events_.clear();
    pon->getEvents(p, p + 1, events_);
    if (!events_.empty()) return true;
  }
  return false;
}

void TNhaplotyper2::Engine::processRegion(const Interval& piece) {
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  // A piece that another shard owns is dropped before anything is fetched, so regions at a shard
  // border are not called twice.
  if (!ownership_.owns(piece)) return;

  // On the heap because its address must not change: the pool task and region.readDump point into
  // it while the unique_ptr moves into pending_.
  auto work = std::make_unique<RegionWork>();
  activeregion::RegionAssembly& region = work->region;
  std::list<Read*>& reads = work->reads;
  region.activeRegion = piece;
  region.paddedRegion = padRegion(piece, rules_.padding, contigLength());
  const Interval& padded = region.paddedRegion;
  fetchRegion(region, param_.read_fetch_mask, reads);
  dropFetchedReads(reads, rules_);
  {
    TimerScope timed(clipTimer);
    makeReadClips(padded.start, padded.end, static_cast<std::uint8_t>(param_.clip_min_base_qual), reads,
                  region.readClips, static_cast<std::uint32_t>(param_.trim_flags));
    fixMateOverlaps(region.readClips);
  }
  // The depth is asked for before the tracker advances past the piece, which is why pieces have to
  // arrive in ascending order.
  region.minDepth = tracker_.minWindowMean(piece.start, piece.end);
  tracker_.advance(piece.end);
  // One zero per base of the padded region, so its length follows the padding and not the piece.
  region.activity.assign(padded.end - padded.start, 0.0);
  region.debugLevel = debugLevelAt(padded.contig, padded.start, padded.end);
  region.readDump = regionReadDump(reads, param_.normal_sample_index);

  // A region goes to the pool only if the shard has no debug locus, a pool thread is idle, and its
  // padded start is not before neededStart_. The last test matters because process never lowers
  // neededStart_ again, so the reads of an earlier region could not be kept for it.
  thread_coop* pool = context_->pool;
  // Held until finished: its reads (from the padded start on) and the
  // resource windows (process, scanWindow).
  if (spread_ && padded.start >= neededStart_ && activeregion::poolIfIdle(pool) != nullptr) {
    // The bases are decoded on first use: here, on the thread that owns the
    // reads, rather than on the pool next to this thread's scans.
    for (Read* r : reads) {
      r->getBases();
      r->getQuals();
    }
    // The task gets a plain pointer because ownership moves to pending_ below. The destructor
    // waits for the future, so neither the work nor the engine goes away under a running task.
    RegionWork* body = work.get();
    work->scored = pool->submit([this, body] { scoreRegion(*body); });
  } else {
    // No future is set here, and finishRegions takes an invalid future to mean that the region is
    // already scored.
    scoreRegion(*work);
  }
  // Regions scored at once are queued too; finishing them directly would let them overtake earlier
  // ones still on the pool.
  pending_.push_back(std::move(work));
  finishRegions(false);
}

// Everything it produces goes into `work`, which finishRegion reads on the shard's thread only
// after the future is ready. That handover is what makes locks on the results unnecessary.
void TNhaplotyper2::Engine::scoreRegion(RegionWork& work) const {
  static ProfileTimer* const buildTimer = ProfileTimer::get("build_variants");
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  static ProfileTimer* const calcRegionTimer = ProfileTimer::get("calc_region");
  // Assembly and trimming (RegionAssembly times them); it prints the region's
  // debug lines under the lock.
  activeregion::RegionAssembly& region = work.region;
  region.run(assemblyOptions_, nullptr);
  if (region.haplotypes.empty()) return;
  TimerScope timed(calcRegionTimer);
  // These pointers borrow from region.haplotypes, which lives in the same RegionWork and must not
  // be changed from here on.
  for (const auto& h : region.haplotypes) work.haplotypes.push_back(h.get());
  const std::vector<const Haplotype*>& haplotypes = work.haplotypes;
  const Interval& trimmed = region.trimmedRegion;
  const Interval& extended = region.extendedRegion;
  work.ref = referenceHaplotype(haplotypes);
  {
    TimerScope timed(buildTimer);
    // The alleles become the columns of the likelihood table, and the realignment reads that same
    // table by haplotype, so both lists need the same order.
    buildVariants(*work.ref, haplotypes, work.varMap, work.alleles);
  }
  std::vector<ReadClip> clips;
  {
    TimerScope timed(clipTimer);
    // Clips are made afresh for the extended region; those in region.readClips cover the padded
    // region and served the assembly. Both branches fill work.mates, which callRegion needs.
    if (param_.clip_by_minbq) {
      makeReadClips(extended.start, extended.end, static_cast<std::uint8_t>(param_.clip_min_base_qual), work.reads,
                    clips, 2);
      linkClipsByName(clips, work.mates);
    } else {
      makeReadClipsIndexed(extended.start, extended.end, work.reads, clips, work.mates);
    }
  }
  const int debug = work.debug = debugLevelAt(trimmed.contig, trimmed.start, trimmed.end);
  if (debug & 0x20) {
    std::fprintf(stderr, "c reads before phmm\n");
    for (std::size_t j = 0; j < clips.size(); ++j) dumpClip(static_cast<int>(j), clips[j], param_.normal_sample_index);
  }
  pairhmm(trimmed, work.alleles, clips, debug, work.status, work.likelihoods);

  // Copied after scoring, so that index r still means the same clip in status, in mates and in
  // likelihood row r once its read is realigned.
  work.realigned = clips;
  activeregion::realignReadsInJobs(haplotypes, work.likelihoods, work.ref, work.realigned, debug,
                                   activeregion::poolIfIdle(context_->pool), work.owned, realignRules(rules_));
  markWellExplained(work.realigned, work.alleles.size(), work.likelihoods, param_.max_error_per_read, work.status);
}

void TNhaplotyper2::Engine::finishRegion(RegionWork& work) {
  static ProfileTimer* const callTimer = ProfileTimer::get("call_region");
  activeregion::RegionAssembly& region = work.region;
  // The same test that ended scoreRegion early: the reference, alleles and likelihoods were never
  // filled.
  if (region.haplotypes.empty()) return;
  // The region's reference for the annotators.
  refBases.swap(region.refBases);
  refStart = region.paddedRegion.start;
  refEnd = refStart + static_cast<std::uint32_t>(refBases.size());
  // Records and listing come before callRegion, which takes the clips, statuses and variant map as
  // changeable.
  if (bamWriter_)
    activeregion::addRegionRecords(*bamWriter_, region.activeRegion.start, work.haplotypes, *work.ref, work.realigned,
                                   work.likelihoods);
  if (work.debug & 16)
    printModeledClips(work.haplotypes, work.realigned, work.likelihoods, work.status, param_.tumor_sample_index,
                      param_.normal_sample_index, 2);
  TimerScope timed(callTimer);
  callRegion(region.trimmedRegion, *work.ref, work.reads, work.realigned, work.alleles, work.debug, work.mates,
             work.likelihoods, work.varMap, work.status);
}

// Finishes from the front only, so calls come out in region order even if a later region is scored
// first.
void TNhaplotyper2::Engine::finishRegions(bool all) {
  thread_coop* pool = context_->pool;
  // With 8 workers up to 16 regions may wait. With `all`, or without a pool, the limit is 0, and
  // since the queue is not empty the loop always waits.
  const std::size_t most = all ? 0 : 2 * static_cast<std::size_t>(pool != nullptr ? pool->workerCount() : 0);
  while (!pending_.empty()) {
    std::future<void>& scored = pending_.front()->scored;
    if (scored.valid()) {
      // A wait of zero seconds only asks whether the task is done.
      if (scored.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (pending_.size() <= most) return;
        // The pool cannot be null here: a valid future exists only for a region that was submitted
        // to it.
        waitHelping(*pool, scored);
      }
      // Rethrows on this thread whatever scoreRegion threw on the pool.
      scored.get();
    }
    // Taken off the queue before it is finished, so heldFrom already answers for the next region.
    std::unique_ptr<RegionWork> work = std::move(pending_.front());
    pending_.pop_front();
    finishRegion(*work);
  }
}

void TNhaplotyper2::Engine::pairhmm(const Interval& trimmed, const std::vector<Allele>& haplotypes,
                                    const std::vector<ReadClip>& clips, int debug, std::vector<std::uint32_t>& status,
                                    std::vector<double>& likelihoods) const {
  const std::size_t nR = clips.size(), nH = haplotypes.size();
  // Has to run first: it sets up the table and marks the clips not to be scored with NaN in their
  // rows.
  markUsableReads(clips, nH, rules_, param_.normal_sample_index, param_.min_map_qual, status, likelihoods);
  if (debug & 16) {
    std::fprintf(stderr, "c reads after filtering:\n");
    for (std::size_t r = 0; r < nR; ++r)
      if (nH > 0 && !std::isnan(likelihoods[r * nH])) dumpClip(static_cast<int>(r), clips[r], param_.normal_sample_index);
  }
  // Debug bit 8 sets trace to -1; the pool choice below is told of it, as traced scoring prints.
  std::int32_t trace = 0;
  if (debug & 8) {
    std::fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", trimmed.contig, trimmed.start, trimmed.end,
                 static_cast<unsigned long>(nR), static_cast<unsigned long>(nH));
    trace = -1;
  }
  // Without haplotypes there is nothing to score, but the debug lines above have been printed.
  if (nH == 0) return;
  const std::size_t chunks =
      activeregion::scoreReadsInJobs(algo_->hmm(), clips, haplotypes, likelihoods.data(), param_.phmm_chunk_size,
                                     activeregion::scoringPool(context_->pool, trace != 0), trace);
  if ((debug & 8) && chunks > 0)
    std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", trimmed.contig, trimmed.start,
                 trimmed.end, static_cast<unsigned long>(nR), static_cast<unsigned long>(nH),
                 static_cast<unsigned long>(chunks));
}

// The order matters: finishProfile can still hand over regions, finishRegions(true) then waits for
// all of them and makes their calls, and only after that may the BAM part be closed and the base
// class build its result.
std::unique_ptr<Algo::Result> TNhaplotyper2::Engine::endShard() {
  // The active stretch that crosses the shard end is called here whole, as
  // the next shard skips it, wherever the shards are cut.
  finishProfile();
  finishRegions(true);
  auto result = std::make_unique<TNhaplotyper2::Result>();
  closeParts(nullptr, &result->bamPath);
  result->inner = VariantCallAlgo::Engine::endShard();
  return result;
}

}  // namespace onco::tnhaplotyper2
