// TNhaplotyperEngine.cpp: TNhaplotyper's shard frame: windows scanned for
// active loci, regions cut and owned at shard borders, each region's
// reference, reads, clips, assembly, likelihoods, realignment, haplotype BAM
// records and area-info line.
#include "algo/onco/TNhaplotyper/TNhaplotyperEngine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/RegionDebugLock.h"
#include "algo/activeregion/RegionJobs.h"
#include "algo/activeregion/RegionRecords.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/TNhaplotyper/AreaInfo.h"
#include "algo/onco/region/RegionDumps.h"
#include "algo/onco/region/RegionSteps.h"
#include "algo/onco/region/TumorNormalAssembly.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/log/Logger.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::tnhaplotyper {
namespace {

// The function-local static is built at the first call and lives to the program's end, so the
// pointer that assemblyOptions_ keeps stays valid for every engine.
const Logger& unitLogger() {
  static const Logger logger("Rari2Vida");
  return logger;
}

}  // namespace

// Turns the algorithm's settings into the option structs that stay fixed over all shards. Each
// engine builds its own VCFCache objects from the algorithm's, because beginShard and calcRegion
// move them along the contig and threads stand at different places.
TNhaplotyper::Engine::Engine(AlgoContext* context, TNhaplotyper* algo)
    : RegionShardEngine(context, algo, algo->hapBamWriter(), algo->bamOutput()),
      algo_(algo),
      param_(algo->param()) {
  // Without a dbSNP source dbsnp_ stays null, so each use tests it first; the other two lists are
  // simply empty.
  if (algo->dbsnp() != nullptr) dbsnp_ = std::make_unique<VCFCache>(*algo->dbsnp());
  for (const auto& c : algo->cosmicCaches()) cosmic_.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& pon : algo->ponCaches()) pons_.push_back(std::make_unique<VCFCache>(*pon));
  activeregion::RegionAssemblyOptions& o = assemblyOptions_;
  // Comes before the assignments to o below, so that the values set by hand there are the ones
  // that stay.
  setTumorNormalAssembly(o, param_, rules_);
  // Short dangling branches are reconnected too.
  o.minDanglingLength = 0;
  o.logger = &unitLogger();
  // processRegion holds the debug lock itself, through the calls of a region.
  o.debugLock = nullptr;
  LocusScanOptions& s = scanOptions_;
  s.tumorSample = param_.tumor_sample_index;
  s.minBaseQual = param_.min_base_qual;
  s.minMapQual = param_.min_map_qual;
  s.minTumorAlleleFrac = static_cast<double>(param_.min_tumor_allele_frac);
  s.minInitTumorLod = static_cast<double>(param_.min_init_tumor_lod);
  // The flag is inverted: setting kIgnoreNormalLodLoc turns the normal check off.
  s.checkNormal = !param_.flag(kIgnoreNormalLodLoc);
  s.normalNamed = !algo->normalSample().empty();
  s.minNormalLodActive = param_.min_normal_lod_active;
  s.maxNormalAltActive = param_.max_normal_alt_active;
  samples_ = {param_.tumor_sample_index, param_.normal_sample_index, algo->tumorSample(), algo->normalSample()};
  contamination_ = contaminationOptions(param_);
}

TNhaplotyper::Engine::~Engine() = default;

// The span is 0-based and half-open, so a single locus p is asked for as p, p + 1. Callers read
// the result as a bit mask (8 scoring, 16 and 32 clip listings, 64 and 128 locus tracing), while
// processRegion takes any level above 0 as a request for the region listing.
int TNhaplotyper::Engine::debugLevelAt(const char* contig, std::uint32_t start, std::uint32_t end) const {
  return algo_->debugLoci().match(contig, start, end);
}

// The caches have to be on the shard's contig before calcRegion advances them, and the output
// parts open before any region can write to them.
void TNhaplotyper::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  // The regions cut near the scanned end take reads from their padding too.
  beginFrame(rules_.padding, param_.resample_read_len);
  if (dbsnp_) dbsnp_->setContig(shard.contig);
  for (auto& c : cosmic_) c->setContig(shard.contig);
  for (auto& pon : pons_) pon->setContig(shard.contig);
  openParts(algo_->areaInfoPath());
}

// Each position gets an activity of 1.0 or 0.0 and a depth. The whole fetched span is handed on,
// even when it has no reads, so the profile sees quiet stretches as well.
void TNhaplotyper::Engine::scanWindow(std::uint32_t first, std::uint32_t last) {
  static ProfileTimer* const calcTimer = ProfileTimer::get("calc");
  static ProfileTimer* const trackerTimer = ProfileTimer::get("tracker");
  if (first >= last) return;
  const char* contig = context_->shard.contig;
  std::list<Read*> reads;
  // The fetch decides how far the window reaches, so the arrays are sized from its end and not
  // from last: first 1000 and end 1200 give n = 200.
  const std::uint32_t end = fetchWindow(first, last, param_.read_fetch_mask, reads);
  if (end == first) return;
  const std::uint32_t n = end - first;
  // Zeros are the answer for positions the loop skips and for a window without reads: inactive,
  // depth 0. The extents are never changed.
  std::vector<double> activity(n, 0.0);
  std::vector<std::int32_t> extents(n, 0);
  std::vector<std::int32_t> depths(n, 0);
  if (!reads.empty()) {
    const int level = debugLevelAt(contig, first, end);
    std::vector<int> levels;
    // The lookup for each locus is made only when the window as a whole has bit 64 or 128, which
    // spares it on ordinary runs.
    if (level & 0xC0) {
      levels.resize(n);
      for (std::uint32_t i = 0; i < n; ++i) levels[i] = debugLevelAt(contig, first + i, first + i + 1);
    }
    {
      TimerScope timed(calcTimer);
      scan_.run(first, n, refBases.data(), reads, scanOptions_, levels.empty() ? nullptr : levels.data());
    }
    // Only positions inside the work items have depth here.
    const std::vector<char> mask = workItemMask(first, end);
    const auto& stats = scan_.stats();
    const auto& status = scan_.status();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!mask[i]) continue;
      // A status of 0 means that no test rejected the locus; any bit makes it inactive. Depth is
      // stored either way, as the region's depth figure needs inactive positions too.
      activity[i] = status[i] == 0 ? 1.0 : 0.0;
      depths[i] = stats[i].depth;
      if (!(level & 64) || !(stats[i].debug & 64) || (status[i] & (kLocusNotAcgt | kLocusLowFraction | kLocusNoTumorBase)))
        continue;
      const LocusStats& s = stats[i];
      // Listings show 1-based positions, while the arrays and intervals are 0-based.
      const unsigned long locus = first + i + 1;
      std::fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                   contig, locus, s.tumorRef, s.tumorAlt, s.tumorFraction, s.tumorVarLik, s.tumorRefLik, s.tumorLod);
      if (status[i] == kLocusLowTumorLod) continue;
      std::fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig,
                   locus, s.normalRef, s.normalAlt, s.normalRefLik, s.normalHetLik, s.normalLod);
      if (!(status[i] & kLocusNormalExplains))
        std::fprintf(stderr, s.normalCovered ? "Locus %s:%lu is active after check normal.\n"
                                             : "Locus %s:%lu is active without normal.\n",
                     contig, locus);
    }
  }
  TimerScope timed(trackerTimer);
  profile_.addStates(first, end, activity.data(), extents.data());
  // processRegion later reads these depths through minWindowMean.
  tracker_.set(first, end, depths.data());
}

// A piece this shard does not own is dropped before anything is fetched. For the others, the
// padded region sets the span of reads, clips and reference, and the piece itself only the depth
// figure and the key of the BAM records.
void TNhaplotyper::Engine::processRegion(const Interval& piece) {
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  static ProfileTimer* const calcRegionTimer = ProfileTimer::get("calc_region");
  if (!ownership_.owns(piece)) return;

  activeregion::RegionAssembly region;
  region.activeRegion = piece;
  region.paddedRegion = padRegion(piece, rules_.padding, contigLength());
  const Interval& padded = region.paddedRegion;
  std::list<Read*> reads;
  fetchRegion(region, param_.read_fetch_mask, reads);
  {
    TimerScope timed(clipTimer);
    makeReadClips(padded.start, padded.end, static_cast<std::uint8_t>(param_.clip_min_base_qual), reads,
                  region.readClips, static_cast<std::uint32_t>(param_.trim_flags));
    // Reads below the caller's mapping quality are kept for scoring the
    // normal, but never shape the haplotypes.
    std::erase_if(region.readClips, [this](const ReadClip& c) { return c.read->mapq < param_.min_map_qual; });
  }
  // Asked for the padded span, so a debug locus in the padding also turns the listing on.
  // calcRegion asks again for the trimmed span and may get another level.
  const int level = debugLevelAt(padded.contig, padded.start, padded.end);
  // One region's debug listing, calls included, is not interleaved with
  // another thread's; a region that throws releases the lock.
  std::unique_lock<std::recursive_mutex> debugHold;
  if (level > 0) {
    // The lock is held to the end of this method, calcRegion included. It is recursive, so a
    // callee on the same thread may take it again. At level 0 debugHold stays empty and threads do
    // not wait for each other.
    debugHold = std::unique_lock<std::recursive_mutex>(activeregion::regionDebugLock());
    printRegionOpening(piece, padded, level, reads, region.readClips, param_.normal_sample_index);
  }
  // Taken before the tracker advances to the piece's end on the next line.
  region.minDepth = tracker_.minWindowMean(piece.start, piece.end);
  tracker_.advance(piece.end);
  // One zero for each padded base: a padded region of 1000 to 1400 gets 400 entries.
  region.activity.assign(padded.end - padded.start, 0.0);
  region.debugLevel = level;
  region.callerListsRegion = true;
  // Assembly and trimming (RegionAssembly times them).
  region.run(assemblyOptions_, nullptr);
  if (region.haplotypes.empty()) return;
  if (level > 0)
    std::fprintf(stderr, "#%s:%u-%u\n", region.trimmedRegion.contig, region.trimmedRegion.start + 1,
                 region.trimmedRegion.end);
  // From here the engine's reference members describe the padded region instead of the last
  // scanned window. refEnd follows from the bases really held.
  refBases.swap(region.refBases);
  refStart = padded.start;
  refEnd = padded.start + static_cast<std::uint32_t>(refBases.size());
  std::vector<const Haplotype*> haplotypes;
  // Plain pointers into region, which owns the haplotypes and outlives the calcRegion call below.
  for (const auto& h : region.haplotypes) haplotypes.push_back(h.get());
  TimerScope timed(calcRegionTimer);
  calcRegion(piece, region.trimmedRegion, region.extendedRegion, haplotypes, reads);
}

// Scores every clip against every haplotype, realigns a copy of the clips by those scores, then
// hands clips, scores and status to callRegion. Clips, mates, status and likelihoods are matched
// by position, so no step after the scoring may reorder or drop a clip.
void TNhaplotyper::Engine::calcRegion(const Interval& piece, const Interval& trimmed, const Interval& extended,
                                      const std::vector<const Haplotype*>& haplotypes, const std::list<Read*>& reads) {
  static ProfileTimer* const buildTimer = ProfileTimer::get("build_variants");
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  static ProfileTimer* const realignTimer = ProfileTimer::get("realign");
  static ProfileTimer* const callTimer = ProfileTimer::get("call_region");
  // Dereferenced below without a test, so the list has to contain the reference haplotype.
  const Haplotype* ref = referenceHaplotype(haplotypes);
  if (dbsnp_) dbsnp_->advance(extended.start, extended.end);
  for (auto& c : cosmic_) c->advance(extended.start, extended.end);
  for (auto& pon : pons_) pon->advance(extended.start, extended.end);
  activeregion::VarMap varMap;
  std::vector<Allele> alleles;
  {
    TimerScope timed(buildTimer);
    buildVariants(*ref, haplotypes, varMap, alleles);
  }
  std::vector<ReadClip> clips;
  std::vector<std::int32_t> mates;
  {
    TimerScope timed(clipTimer);
    if (param_.clip_by_minbq) {
      // Clips are cut anew from the reads for the extended region, as those made for assembly span
      // the padded one and lack the low mapping quality reads. Linking follows the sort, because
      // links made earlier would refer to the old order.
      makeReadClips(extended.start, extended.end, static_cast<std::uint8_t>(param_.clip_min_base_qual), reads, clips,
                    2);
      std::stable_sort(clips.begin(), clips.end());
      linkClipsByName(clips, mates);
    } else {
      makeReadClipsIndexed(extended.start, extended.end, reads, clips, mates);
    }
  }
  const int debug = debugLevelAt(trimmed.contig, trimmed.start, trimmed.end);
  if (debug & 32) printClips(stderr, clips, param_.normal_sample_index);
  // The likelihood columns are counted from alleles but also used with haplotypes, so both lists
  // must keep the same order and length.
  const std::size_t nH = alleles.size();
  std::vector<std::uint32_t> status;
  std::vector<double> likelihoods;
  // Runs before the scoring, which writes through likelihoods.data() and so needs the vector at
  // its full size.
  markUsableReads(clips, nH, rules_, param_.normal_sample_index, param_.min_map_qual, status, likelihoods);
  if (debug & 16) printFilteredClips(clips, likelihoods, nH, param_.normal_sample_index);
  if (debug & 8)
    std::fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", trimmed.contig, trimmed.start, trimmed.end,
                 static_cast<unsigned long>(clips.size()), static_cast<unsigned long>(nH));
  const std::size_t chunks = activeregion::scoreReadsInJobs(
      algo_->hmm(), clips, alleles, likelihoods.data(), param_.phmm_chunk_size,
      activeregion::scoringPool(context_->pool, (debug & 8) != 0), (debug & 8) ? -1 : 0);
  if ((debug & 8) && chunks > 0)
    std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", trimmed.contig, trimmed.start,
                 trimmed.end, static_cast<unsigned long>(clips.size()), static_cast<unsigned long>(nH),
                 static_cast<unsigned long>(chunks));

  std::vector<ReadClip> realigned = clips;
  // Declared outside the timed block because the realigned reads must live as long as the clips
  // that use them, up to the end of callRegion.
  std::vector<std::vector<std::unique_ptr<RealignedRead>>> owned;
  {
    TimerScope timed(realignTimer);
    activeregion::realignReadsInJobs(haplotypes, likelihoods, ref, realigned, debug,
                                     activeregion::poolIfIdle(context_->pool), owned,
                                     realignRules(rules_));
  }
  // Updates status from the finished scores, so it stands after the scoring and before the area
  // info and the calls, which both read status.
  markWellExplained(realigned, nH, likelihoods, param_.max_error_per_read, status);

  AreaInfo info;
  bool writeInfo = false;
  if (areaInfo_ != nullptr) {
    std::vector<double> scores;
    for (const Haplotype* h : haplotypes) scores.push_back(h->score);
    // The figures are computed here, but the line is written only after callRegion, which supplies
    // the phase span. When this returns false the region gets no line.
    writeInfo = calcAreaInfo(nH, haplotypeOrder(scores), likelihoods, realigned, status, param_.tumor_sample_index,
                             true, true, info);
  }
  if (bamWriter_)
    activeregion::addRegionRecords(*bamWriter_, piece.start, haplotypes, *ref, realigned, likelihoods);
  if (debug & 16)
    printModeledClips(haplotypes, realigned, likelihoods, status, param_.tumor_sample_index,
                      param_.normal_sample_index);
  std::int32_t phaseSpan = 0;
  {
    TimerScope timed(callTimer);
    callRegion(trimmed, reads, realigned, alleles, debug, mates, likelihoods, varMap, status, phaseSpan);
  }
  if (writeInfo) {
    info.phaseSpan = phaseSpan;
    // A failed write throws, so the run stops instead of leaving an area-info file with lines
    // absent.
    if (writeAreaInfoLine(areaInfo_, trimmed, info) < 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", algo_->name().c_str(),
                                                  areaInfoPath_.c_str(), std::strerror(errno)));
  }
}

std::unique_ptr<Algo::Result> TNhaplotyper::Engine::endShard() {
  // The active stretch that crosses the shard end is called here whole, as
  // the next shard skips it, wherever the shards are cut.
  finishProfile();
  // The order matters: finishProfile can still process regions, which write area-info lines and
  // BAM records, so the parts are closed after it, and the base class ends the shard last.
  auto result = std::make_unique<TNhaplotyper::Result>();
  closeParts(&result->areaInfoPath, &result->bamPath);
  result->inner = VariantCallAlgo::Engine::endShard();
  return result;
}

}  // namespace onco::tnhaplotyper
