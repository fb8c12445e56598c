// TNhaplotyperNovoCalc.cpp: one called region of the detector engine: the
// candidate events of its haplotypes, read clips, pair-HMM likelihoods,
// realignment, the read-fit mark, the area-info summaries and line, and the
// haplotype BAM records, then the per-position calling hook.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/HapRead.h"
#include "algo/activeregion/ReadRealigner.h"
#include "algo/activeregion/RegionJobs.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/region/RegionDumps.h"
#include "algo/onco/region/RegionSteps.h"
#include "algo/onco/somalyx/smallvariant/AreaInfo.h"
#include "algo/onco/somalyx/smallvariant/NovoRegionCall.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoEngine.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace onco::somalyx {
namespace {

// Takes one region from haplotypes and reads to called records. calcRegion builds the events and
// clips, has pairhmm fill a likelihood matrix of reads by haplotypes, realigns a copy of the
// clips, marks the well-explained ones, and only then summarises, writes the haplotype BAM and
// calls. The status and matrix vectors run through all these steps, so the clip order must stay
// fixed once pairhmm has started. The helpers above it turn haplotypes and reads into tagged BAM
// records and throw when a record cannot be built.
void addText(bam1_t* b, const char tag[2], const char* text) {
  if (appendAuxTag(b, tag, 'Z', static_cast<int>(std::strlen(text) + 1), reinterpret_cast<const std::uint8_t*>(text)) <
      0)
    throw std::bad_alloc();
}

// The caller owns the result until it releases it to the writer. A start before the region is
// treated as an internal error, not as bad input.
BamRecordPtr recordOf(Read& read, std::uint32_t regionStart) {
  BamRecordPtr b(newBamRecord());
  read.toBam(b.get());
  if (b->pos < static_cast<std::int32_t>(regionStart))
    throw std::logic_error("internal error: a haplotype BAM record starts before its region");
  return b;
}

}  // namespace

// Writes one record per haplotype, then one per clip. Row w of the matrix and entry w of the
// status belong to clip w, and column v to haplotype v.
void addNovoRegionRecords(activeregion::HapBamWriter& writer, std::uint32_t pieceStart,
                          const std::vector<const Haplotype*>& haplotypes, const Haplotype& ref,
                          const std::vector<ReadClip>& realigned, const std::vector<double>& matrix,
                          const std::vector<std::uint32_t>& status) {
  // Without a clip there is no template read to build the haplotype records from, so the
  // haplotypes are left out too.
  if (realigned.empty()) return;
  // The guard avoids unsigned wrap-around: a start of 50 flushes before 0, and a start of 1000
  // before 900.
  writer.flushBefore(pieceStart < 100 ? 0 : pieceStart - 100);
  const std::uint32_t s = static_cast<std::uint32_t>(ref.loc.start), e = static_cast<std::uint32_t>(ref.loc.stop);
  char tag[96];
  const Read& templateRead = *realigned.front().read;
  for (std::size_t v = 0; v < haplotypes.size(); ++v) {
    activeregion::HapRead hap(*haplotypes[v], templateRead);
    BamRecordPtr b = recordOf(hap, s);
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, static_cast<int>(v));
    addText(b.get(), "ZH", tag);
    // release hands the record's ownership to the writer.
    writer.add(b.release());
  }
  const std::size_t nH = haplotypes.size();
  for (std::size_t w = 0; w < realigned.size(); ++w) {
    const ReadClip& clip = realigned[w];
    auto* read = dynamic_cast<RealignedRead*>(clip.read);
    // Both are needed: the clip must hold a realigned read, and the read-fit mark must be set. A
    // realigned read that fits poorly is written like one that was never realigned.
    const bool modeled = read != nullptr && (status[w] & kClipWellExplained);
    std::unique_ptr<RealignedRead> kept;
    if (!modeled) {
      // Not realigned: the read as clipped, on its own alignment.
      kept = std::make_unique<RealignedRead>(clip, false);
      read = kept.get();
    }
    const std::int32_t h = modeled ? read->haplotypeIndex : -1;
    BamRecordPtr b = recordOf(*read, s);
    // With no haplotypes the matrix is empty, so no row address is formed.
    const double* row = nH > 0 ? &matrix[w * nH] : nullptr;
    // A NaN row means the read was not scored, and it keeps its own mapping quality. A scored read
    // without a trusted haplotype gets 0.
    if (row != nullptr && !std::isnan(row[0]))
      // Held to 0..254; one haplotype alone gives 254.
      b->mapq = modeled ? activeregion::realignedMappingQuality(row, nH, b->mapq) : 0;
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, h);
    addText(b.get(), "ZH", tag);
    // The clip index keeps ZR distinct per read, while ZH groups reads by haplotype: read 5 on
    // haplotype 2 of region 1000-1200 gets A1000_1200_H2_R5 and A1000_1200_H2. The longest form
    // takes under 50 characters, well within the buffer.
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d_R%d", s, e, h, static_cast<int>(w));
    addText(b.get(), "ZR", tag);
    writer.add(b.release());
  }
}

void TNhaplotyperNovo::Engine::markUnusableReads(const std::vector<Allele>& haplotypes,
                                                 const std::vector<ReadClip>& clips,
                                                 std::vector<std::uint32_t>& status, std::vector<double>& matrix) {
  markUsableReads(clips, haplotypes.size(), rules_, detector_->normalIndex(), param_.min_map_qual, status, matrix);
}

// Sizes status and matrix, marks the unusable reads and then scores the rest in place. The matrix
// is row-major, one row of nH values per clip. The caller passes both vectors empty, so they start
// at zero.
void TNhaplotyperNovo::Engine::pairhmm(const Interval& region, const std::vector<Allele>& haplotypes,
                                       const std::vector<ReadClip>& clips, int debug,
                                       std::vector<std::uint32_t>& status, std::vector<double>& matrix) {
  const std::size_t nR = clips.size(), nH = haplotypes.size();
  status.resize(nR, 0);
  matrix.resize(nR * nH, 0.0);
  // Goes before scoring, so that the marks are in the matrix when the scoring jobs receive it.
  markUnusableReads(haplotypes, clips, status, matrix);
  if (debug & 0x10) printFilteredClips(clips, matrix, nH, detector_->normalIndex());
  std::int32_t trace = 0;
  if (debug & 0x08) {
    std::fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", region.contig, region.start, region.end,
                 static_cast<unsigned long>(nR), static_cast<unsigned long>(nH));
    trace = -1;
  }
  // Returns only after both vectors are sized and marked, so callers can index status even with no
  // haplotypes.
  if (nH == 0 || nR == 0) return;
  const std::size_t chunks =
      activeregion::scoreReadsInJobs(detector_->hmm(), clips, haplotypes, matrix.data(), param_.phmm_chunk_size,
                                     activeregion::scoringPool(context_->pool, trace != 0), trace);
  if ((debug & 0x08) && chunks > 0)
    std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", region.contig, region.start, region.end,
                 static_cast<unsigned long>(nR), static_cast<unsigned long>(nH), static_cast<unsigned long>(chunks));
}

void TNhaplotyperNovo::Engine::calcRegion(const Interval& piece, const Interval& trimmed, const Interval& padded,
                                          const std::vector<const Haplotype*>& haplotypes,
                                          const std::list<Read*>& reads, activeregion::VarMap& varMap) {
  // Function-local statics: each timer is looked up once, on the first call, and that
  // initialisation is thread-safe in C++.
  static ProfileTimer* const buildTimer = ProfileTimer::get("build_variants");
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  static ProfileTimer* const realignTimer = ProfileTimer::get("realign");
  static ProfileTimer* const callTimer = ProfileTimer::get("call_region");
  const Haplotype* ref = referenceHaplotype(haplotypes);
  // All resource caches move to the padded interval, not the trimmed one, since events are built
  // from haplotypes and clips over the wider range.
  if (dbsnpCache) dbsnpCache->advance(padded.start, padded.end);
  for (auto& c : cosmicCaches_) c->advance(padded.start, padded.end);
  for (auto& c : ponCaches_) c->advance(padded.start, padded.end);

  // Parallel to haplotypes: pairhmm lays out the matrix by the size of this list, while the BAM
  // step strides it by haplotypes.size(), so the two sizes must agree.
  std::vector<Allele> alleles;
  {
    TimerScope timed(buildTimer);
    buildVariants(*ref, haplotypes, varMap, alleles, givenCache != nullptr);
  }
  std::vector<ReadClip> clips;
  std::vector<std::int32_t> mates;
  {
    TimerScope timed(clipTimer);
    if (param_.clip_by_minbq) {
      makeReadClips(padded.start, padded.end, static_cast<std::uint8_t>(param_.min_base_qual), reads, clips, 2);
      // Sorting has to precede the linking, because mates holds positions in the clip list and a
      // later sort would make them point at the wrong clips.
      std::sort(clips.begin(), clips.end());
      linkClipsByName(clips, mates);
    } else {
      makeReadClipsIndexed(padded.start, padded.end, reads, clips, mates);
    }
  }
  const int debug = debugLevel(trimmed.contig, trimmed.start, trimmed.end);
  if (debug & 0x20) printClips(stderr, clips, detector_->normalIndex());
  std::vector<std::uint32_t> status;
  std::vector<double> matrix;
  pairhmm(trimmed, alleles, clips, debug, status, matrix);

  // Realignment works on a copy with the same order and length, so the status, matrix and mates
  // indexes fit both lists.
  std::vector<ReadClip> realigned = clips;
  // Owns the realigned reads that the clips refer to by raw pointer, so it must live until
  // callRegion has returned.
  std::vector<std::vector<std::unique_ptr<RealignedRead>>> owned;
  {
    TimerScope timed(realignTimer);
    activeregion::realignReadsInJobs(haplotypes, matrix, ref, realigned, debug,
                                     activeregion::poolIfIdle(context_->pool), owned, realignRules(rules_));
  }
  // Must follow realignment and precede the BAM records, which read the mark to choose between the
  // realigned and the original alignment.
  markWellExplained(realigned, alleles.size(), matrix, param_.max_error_per_read, status);

  std::vector<std::int32_t> order(haplotypes.size());
  std::iota(order.begin(), order.end(), 0);
  // Indexes by falling score; being stable, it keeps equal scores in haplotype order. Scores 5, 9
  // and 5 give 1, 0, 2. The haplotypes themselves do not move, as the matrix columns depend on
  // their order.
  std::stable_sort(order.begin(), order.end(),
                   [&haplotypes](std::int32_t a, std::int32_t b) { return haplotypes[a]->score > haplotypes[b]->score; });
  const std::int32_t tumor = detector_->tumorIndex();
  AreaInfo both, tumorOnly, normalOnly;
  bool haveBoth = false, haveTumor = false, haveNormal = false;
  const bool trace = (debug & 0x10) != 0;
  if (areaInfo() != nullptr)
    haveBoth = calcAreaInfo(alleles, order, matrix, realigned, status, tumor, both, true, true, trace);
  // Entropy needs tumor and normal apart, so the summary is computed once for each, independently
  // of the combined one for the area-info file.
  if (param_.ann_entropy) {
    haveTumor = calcAreaInfo(alleles, order, matrix, realigned, status, tumor, tumorOnly, true, false, trace);
    haveNormal = calcAreaInfo(alleles, order, matrix, realigned, status, tumor, normalOnly, false, true, trace);
  }
  if (hapBam() != nullptr) addNovoRegionRecords(*hapBam(), piece.start, haplotypes, *ref, realigned, matrix, status);
  if (debug & 0x10)
    printModeledClips(haplotypes, realigned, matrix, status, detector_->tumorIndex(), detector_->normalIndex());

  // A null summary pointer tells the calling step that no entropy summary was made for that
  // sample. The locals handed over here must stay alive until the call ends.
  NovoRegionCall call{trimmed, *ref, reads, realigned, alleles,
                      haveTumor ? &tumorOnly : nullptr, haveNormal ? &normalOnly : nullptr,
                      debug, mates, matrix, varMap, status};
  {
    TimerScope timed(callTimer);
    callRegion(call);
  }
  // Written after the call because phaseSpan is known only then; the rest of the summary was
  // computed before it. The line goes out in a single fputs, and an empty one is skipped.
  if (haveBoth && areaInfo() != nullptr) {
    both.phaseSpan = call.phaseSpan;
    const std::string line = areaInfoLine(trimmed, both);
    if (!line.empty()) std::fputs(line.c_str(), areaInfo());
  }
}

}  // namespace onco::somalyx
