// RegionGenotyping.cpp: a finished assembly task's region genotyped: the
// candidate alleles of its haplotypes, every usable read scored against every
// haplotype with the pair-HMM, reads realigned to their best haplotypes, and
// each candidate position of the trimmed region handed to site genotyping;
// in gVCF mode first the blocks of the inactive gap before it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "algo/activeregion/BreakendAlleles.h"
#include "algo/activeregion/RegionJobs.h"
#include "algo/activeregion/StrErrorClipper.h"
#include "algo/activeregion/VarMap.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/annotator/phaser/BuggyPhaser.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/pairhmm/ReadLikelihoods.h"
#include "algo/pairhmm/ReadMarks.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "algo/vcall/haplotyper/SiteGenotyping.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"

namespace {


}  // namespace

// Takes a task through once: the gap before it, assembly if that has not run yet, then one of
// three ends. An empty active region stops there, a region without haplotypes gives reference
// blocks in gVCF mode and nothing otherwise, and the rest goes to the overload below.
void Haplotyper::Engine::calcRegion(AssemblyTask* task) {
  const bool gvcf = emitMode == VariantCallAlgo::kEmitGvcf;
  // The gap must come before the reference swap below: calcInactive fetches its own pieces and so
  // moves the engine's reference window.
  if (gvcf) calcInactiveGap(task->inactiveGap);
  if (task->state == AssemblyTask::State::kCreated) task->run();
  if (task->state != AssemblyTask::State::kAssembled)
    throw std::logic_error("an assembly task is genotyped twice");
  // Set before the early returns, so that a task with an empty region or no haplotypes also counts
  // as used and a second call throws.
  task->state = AssemblyTask::State::kGenotyped;
  if (task->activeRegion.start >= task->activeRegion.end) return;
  // The task's padded reference becomes the engine's window without a copy. refStart and refEnd
  // must change with it, since positions are turned into indexes of refBases through them.
  std::swap(refBases, task->refBases);
  refStart = task->paddedRegion.start;
  refEnd = task->paddedRegion.start + static_cast<std::uint32_t>(refBases.size());
  if (task->haplotypes.empty()) {
    if (gvcf) refConfidence_.coverWholeRegion(task->activeRegion, task->paddedRegion.end, task->readClips);
    return;
  }
  {
    static ProfileTimer* const dbTimer = ProfileTimer::get("fetch_db");
    TimerScope timed(dbTimer);
    // Cleared even without a cache, so that no events of the previous region remain.
    dbsnpEvents.clear();
    if (dbsnpCache) {
      dbsnpCache->advance(task->trimmedRegion.start, task->trimmedRegion.end);
      std::vector<const VCFCache::Event*> events;
      dbsnpCache->getEvents(task->trimmedRegion.start, task->trimmedRegion.end, events);
      dbsnpEvents.assign(events.begin(), events.end());
    }
  }
  static ProfileTimer* const calcTimer = ProfileTimer::get("calc_region");
  TimerScope timed(calcTimer);
  std::vector<const Haplotype*> haps;
  for (const auto& h : task->haplotypes) haps.push_back(h.get());
  // The given alleles serve as the region's variant map: the events of the haplotypes are added to
  // the same map.
  calcRegion(task->activeRegion, task->trimmedRegion, task->extendedRegion, haps, task->readClips, task->reads,
             task->givenAlleles);
}

// Collects the haplotypes' events in varMap, scores the clips against the haplotypes, realigns
// them and genotypes the sites of the trimmed region in position order. In gVCF mode the blocks
// cover the whole active region, which may reach past the trimmed one on both sides.
void Haplotyper::Engine::calcRegion(const Interval& active, const Interval& trimmed, const Interval& extended,
                                    const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& taskClips,
                                    const std::list<Read*>& reads, VarMap& varMap) {
  const bool gvcf = emitMode == VariantCallAlgo::kEmitGvcf;
  const int debug = debugLoci_->match(trimmed.contig, trimmed.start, trimmed.end);
  const bool given = givenCache != nullptr;
  const Haplotype* ref = nullptr;
  std::vector<Allele> hapAlleles;
  {
    static ProfileTimer* const buildTimer = ProfileTimer::get("build_variants");
    TimerScope timed(buildTimer);
    // The reference haplotype is found first because the events of every haplotype, itself
    // included, are taken against it.
    for (const Haplotype* h : haplotypes)
      if (h->isRef) {
        ref = h;
        break;
      }
    if (ref == nullptr) throw std::logic_error("ref != 0");
    for (std::size_t i = 0; i < haplotypes.size(); ++i) {
      const Haplotype& h = *haplotypes[i];
      activeregion::addHaplotypeEvents(h, static_cast<std::int32_t>(i), *ref, given, varMap, static_cast<std::uint32_t>(varTypes));
      Allele a;
      a.bases = h.bases;
      a.length = static_cast<std::int32_t>(h.len != 0 ? h.len : std::strlen(h.bases));
      // Marks the reference haplotype; the phaser's refIndex is later found by this value.
      a.extra = h.isRef ? 1 : 0;
      hapAlleles.push_back(a);
    }
  }

  std::vector<ReadClip> clips;
  {
    static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
    TimerScope timed(clipTimer);
    // These clips are cut to the extended region and kept apart from taskClips, which still serve
    // the reference confidence of the active region.
    makeReadClips(extended.start, extended.end, static_cast<std::uint8_t>(param_.min_base_qual), reads, clips,
                  param_.clip_flags);
    if (param_.trim_str_errors >= 2) activeregion::clipStrErrors(clips, 5, param_.min_base_qual, refBases, refStart, &varMap);
    fixMateOverlaps(clips);
  }
  const std::size_t nR = clips.size(), nH = haplotypes.size();
  // One row per read, one column per haplotype: with nH = 4, read 2 against haplotype 1 is at 2 *
  // 4 + 1 = 9.
  std::vector<double> matrix(nR * nH, 0.0);
  bool usable = false;
  for (std::size_t r = 0; r < nR; ++r) {
    const ReadClip& c = clips[r];
    // A read that fails keeps its row, only marked, so that row r and clip r stay paired in all
    // later steps.
    if (c.eoff - c.soff < 10 || c.read->mapq < param_.min_map_qual || (c.read->maskWord() & param_.read_status_mask))
      pairhmm::markUnusableRead(&matrix[r * nH]);
    else
      usable = true;
  }
  if (!usable) {
    // No read can support a call, so the whole active region becomes reference blocks, with the
    // reference used up to 100 bases past its end or to the contig's end.
    if (gvcf) refConfidence_.coverWholeRegion(active, std::min(active.end + 100, contigLength()), taskClips);
    return;
  }
  if (debug & 8)
    std::fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", trimmed.contig, trimmed.start, trimmed.end,
                 static_cast<unsigned long>(nR), static_cast<unsigned long>(nH));

  thread_coop* pool = context_->pool;
  const std::size_t jobs = activeregion::scoreReadsInJobs(*hmm_, clips, hapAlleles, matrix.data(),
                                                          param_.phmm_chunk_size, pool, (debug & 8) ? -1 : 0);
  if ((debug & 8) && jobs > 0)
    std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", trimmed.contig, trimmed.start,
                 trimmed.end, static_cast<unsigned long>(nR), static_cast<unsigned long>(nH),
                 static_cast<unsigned long>(jobs));

  // The realigned copies keep pointing at the original clips' mates, whose
  // offsets stay valid: a realigned read's bases begin at its clip's start.
  std::vector<ReadClip> realigned = clips;
  // Holds the realigned reads until the function ends, as the clips in realigned are used down to
  // the last site.
  std::vector<std::vector<std::unique_ptr<RealignedRead>>> owned;
  activeregion::realignReadsInJobs(haplotypes, matrix, ref, realigned, debug, pool, owned);

  if (!realigned.empty() && param_.output_assemble_metric) {
    std::size_t total = 0, poor = 0;
    for (std::size_t r = 0; r < nR; ++r) {
      const double* row = &matrix[r * nH];
      if (!pairhmm::isUnusableRead(row)) ++total;
      if (pairhmm::isPoorlyModelledRead(row)) ++poor;
    }
    // Counts regions by whole percent of poorly modelled reads: 3 of 40 gives 300 / 40 = 7.
    // Without a usable read there is no ratio.
    if (total > 0) ++metrics_.poorReadRatio[100 * poor / total];
    ++metrics_.hapCount[std::min<std::size_t>(nH, 128)];
  }
  writeRegionBam(active, haplotypes, *ref, realigned, matrix);

  if (debug & 16) {
    for (const Haplotype* h : haplotypes)
      std::fprintf(stderr, "%s\t%d\t%lu\t%s\t%.*s\n", h->isRef ? "REF" : "HAP", h->loc.start + 1,
                   static_cast<unsigned long>(h->len), cigarElementsToString(h->cigar).c_str(),
                   static_cast<int>(h->len), h->bases);
    for (std::size_t r = 0; r < nR; ++r) {
      const double* row = &matrix[r * nH];
      if (std::isnan(row[0])) continue;
      const ReadClip& c = realigned[r];
      std::fprintf(stderr, "%s\t%u\t%d\t%s", c.read->name, c.sloc + 1, c.eoff - c.soff, c.read->cigarString().c_str());
      for (std::size_t k = 0; k < nH; ++k) std::fprintf(stderr, "\t%f", row[k]);
      std::fprintf(stderr, "\n");
    }
  }

  static ProfileTimer* const callTimer = ProfileTimer::get("call_region");
  TimerScope timed(callTimer);
  // Every padded allele of the region's sites goes into one buffer, sized
  // once, so that the site alleles may point into it (a byte more each for
  // the mark of a breakend).
  std::size_t need = 0;
  // L is the longest reference allele at the site, and alleles with a shorter one are padded to
  // it. With ATG>A and A>C at one position L is 3: the second needs 3 - 1 + 1 + 1 = 4 bytes, the
  // first none.
  for (auto it = varMap.lower_bound(trimmed.start); it != varMap.end() && it->first < trimmed.end; ++it) {
    std::int32_t L = 0;
    for (const VarEntry& v : it->second) L = std::max(L, v.ref.length);
    for (const VarEntry& v : it->second)
      if (v.alt.length > 0 && (v.ref.length < L || v.alt.extra != 0))
        need += static_cast<std::size_t>(L - v.ref.length + v.alt.length + 1);
  }
  // Must not be resized until the last site is done, or the alleles pointing into it would dangle.
  altBuffer_.assign(need, 0);
  SiteRegion region;
  region.clips = &realigned;
  region.readHaps = matrix.data();
  region.haplotypes = &haplotypes;
  region.nR = nR;
  region.nH = nH;
  region.marks.assign(nH, 0);
  region.altCursor = altBuffer_.data();
  // The block cursor starts at the active region, not the trimmed one, so the first block can
  // cover the flank before the first site.
  region.nextUncovered = active.start;
  region.active = &active;
  region.trimmed = &trimmed;
  region.extended = &extended;
  region.reads = &reads;
  // coverBeforeSite overwrites these clips when it computes the flanks at the first record;
  // coverRegionTail reads them only if that never happened.
  region.taskClips = &taskClips;
  region.regionClips = &clips;
  std::unique_ptr<BuggyPhaser> phaser;
  if (param_.phasing != 0) {
    // Phasing links records across sites, so they are held in recordBuffer_, which the phaser gets
    // by address, until the region is complete.
    buffering_ = true;
    std::int32_t refIndex = -1;
    for (std::size_t i = 0; i < hapAlleles.size() && refIndex < 0; ++i)
      if (hapAlleles[i].extra == 1) refIndex = static_cast<std::int32_t>(i);
    phaser = std::make_unique<BuggyPhaser>(static_cast<std::int32_t>(nH), refIndex, &recordBuffer_, 0,
                                           BuggyPhaser::kLinkMode);
    region.phaser = phaser.get();
  }
  // The map runs in ascending position, as the block cursor needs: each record closes the stretch
  // before it.
  for (auto it = varMap.lower_bound(trimmed.start); it != varMap.end() && it->first < trimmed.end; ++it)
    genotypeSite(it->first, it->second, region);

  if (phaser) {
    // Phasing comes before the loop that writes the buffered records and clears the buffer.
    phaser->phase(samples->front());
    phaser.reset();
  }
  if (buffering_) {
    buffering_ = false;
    for (const VCFRecord& r : recordBuffer_) writeRecord(r);
    recordBuffer_.clear();
  }
  // Covers what follows the last record, or the whole active region if no site moved the cursor.
  if (gvcf) refConfidence_.coverRegionTail(region);
}

void Haplotyper::Engine::calcInactiveGap(const Interval& gap) {
  if (gap.start >= gap.end) return;
  std::vector<Interval> pieces;
  // A max_region_size of zero or less is raised to 1, so the unsigned cast never sees a negative
  // value.
  splitByIntervals(currentIntervalIndex(), currentInterval(), gap,
                   static_cast<std::uint32_t>(std::max(param_.max_region_size, 1)), pieces);
  // Each piece fetches its own reads and refills the evidence buffers, so memory follows the
  // piece's size and not the gap's.
  for (const Interval& piece : pieces) refConfidence_.calcInactive(piece, readReach_);
}
