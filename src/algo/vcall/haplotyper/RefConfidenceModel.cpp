// RefConfidenceModel.cpp: the Haplotyper's gVCF mode: reference-confidence
// likelihoods of every position from the read clips, and the reference
// blocks they give over inactive gaps, regions without calls and the stretches
// of a region around its records.
#include "algo/vcall/haplotyper/RefConfidenceModel.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/activeregion/RegionDebugLock.h"
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"
#include "algo/vcall/haplotyper/RefConfidenceKernels.h"
#include "algo/vcall/haplotyper/SiteGenotyping.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"

namespace {

constexpr std::int32_t kMaxInformative = 40;
constexpr int kDeletionQuality = 30;

// A stretch of one clip compared base by base with the reference.
struct Segment {
  std::uint32_t start;
  std::uint32_t end;
  std::int32_t queryOffset;
  bool before;  // an insertion or deletion right before the first position
  bool after;   // one right after the last position
};

void printClips(const std::vector<ReadClip>& clips) {
  int i = 0;
  for (const ReadClip& c : clips) {
    std::fprintf(stderr, "R%d\t%s\t%u\t", i++, c.read->name, c.sloc + 1);
    const char* bases = c.read->getBases();
    const std::uint8_t* quals = c.read->getQuals();
    for (std::int32_t k = c.soff; k < c.eoff; ++k) std::fputc(bases[k], stderr);
    if (quals != nullptr) {
      std::fputc('\t', stderr);
      for (std::int32_t k = c.soff; k < c.eoff; ++k) std::fputc(quals[k] + 33, stderr);
    }
    std::fputc('\n', stderr);
  }
}

// One segment's positions, all pointers at its first position: the read's
// bases and qualities, the reference (`refLeft` bases of it before the
// window ends, 'N' after), the indel-informative marks, and the evidence:
// genotype values (w per position), depths and informative counts.
struct SegmentEvidence {
  const char* bases;
  const std::uint8_t* quals;
  const char* ref;
  std::int32_t refLeft;
  const std::int32_t* informative;
  double* __restrict gl;
  std::uint32_t* __restrict depths;
  std::int32_t* __restrict counts;
};

// Positions [first, last) of a segment of n; an indel right before it or
// right after it makes its first or last base count as a mismatch, and the
// last one as not informative. W is the number of genotype values per
// position when known at compile time (3: diploid, the usual case), else 0
// and `w` says.
template <int W>
void addSegmentEvidence(const SegmentEvidence& e, std::int32_t first, std::int32_t last, std::int32_t n, bool before,
                        bool after, const RefAltLikelihoodTable& table, int w) {
  const int width = W > 0 ? W : w;
  const bool lastAtEvent = after && last == n;
  const std::int32_t countEnd = lastAtEvent ? n - 1 : last;
  std::int32_t* __restrict counts = e.counts;
  const std::int32_t* __restrict informative = e.informative;
  std::int32_t c = first;
#if defined(__SSE2__)
  // Four at a time: the mask of an informative position is -1.
  for (const __m128i none = _mm_set1_epi32(-1); c + 4 <= countEnd; c += 4) {
    auto* at = reinterpret_cast<__m128i*>(counts + c);
    const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(informative + c));
    _mm_storeu_si128(at, _mm_sub_epi32(_mm_loadu_si128(at), _mm_cmpgt_epi32(marks, none)));
  }
#endif
  for (; c < countEnd; ++c) counts[c] += informative[c] >= 0;
  // Each position takes its quality's row, reversed for a base that does not
  // show the reference; the two tables spare a branch on the base.
  const double* const rows[2] = {table.qualityRows(), table.reversedRows()};
  // Locals, so that the stores below cannot be taken to change them.
  const std::uint8_t* const quals = e.quals;
  double* __restrict const gls = e.gl;
  std::uint32_t* __restrict const depths = e.depths;
  auto add = [&](std::int32_t i, bool differs) __attribute__((always_inline)) {
    const int quality = quals[i];
    if (quality <= 6) return;
    const double* row = rows[differs] + static_cast<std::size_t>(quality) * width;
    double* gl = gls + static_cast<std::size_t>(i) * width;
    if constexpr (W == 3) {
      gl[0] += row[0];
      gl[1] += row[1];
      gl[2] += row[2];
    } else {
      for (int m = 0; m < width; ++m) gl[m] += row[m];
    }
    ++depths[i];
  };
  std::int32_t lo = first, hi = last;
  if (before && first == 0) add(lo++, true);
  const bool tail = lastAtEvent && hi - 1 >= lo;
  if (tail) --hi;
  // Past the reference window every base is compared with 'N'.
  const std::int32_t refStop = std::clamp(e.refLeft, lo, std::max(lo, hi));
  const char* const bases = e.bases;
  const char* const ref = e.ref;
  for (std::int32_t i = lo; i < refStop; ++i) add(i, bases[i] != ref[i]);
  for (std::int32_t i = refStop; i < hi; ++i) add(i, bases[i] != 'N');
  if (tail) add(hi, true);
}

}  // namespace

Haplotyper::RefConfidenceModel::Host::~Host() = default;

Haplotyper::RefConfidenceModel::RefConfidenceModel(Host& host, const Param& param, const RefAltLikelihoodTable& table,
                                                   const activeregion::DebugLoci& debugLoci, std::size_t sampleCount)
    : host_(host), param_(param), table_(table), debugLoci_(debugLoci), sampleCount_(sampleCount) {}

void Haplotyper::RefConfidenceModel::resizeEvidence(std::uint32_t n) {
  evidenceSize_ = n;
  evidenceGL_.assign(sampleCount_ * static_cast<std::size_t>(param_.ploidy + 1) * n, 0.0);
  depths_.assign(n, 0);
  informativeCounts_.assign(n, 0);
}

void Haplotyper::RefConfidenceModel::computeRefConfidence(std::uint32_t from, std::uint32_t to, std::uint32_t base,
                                                          std::uint32_t referenceEnd,
                                                          const std::vector<ReadClip>& clips) {
  // Only what the buffers and the reference window hold is touched.
  from = std::max(from, base);
  to = std::min<std::uint64_t>(to, static_cast<std::uint64_t>(base) + evidenceSize_);
  const Host::Window window = host_.referenceWindow();
  if (from >= to || base < window.start) return;
  const int P = param_.ploidy;
  const int w = P + 1;
  const std::size_t stride = static_cast<std::size_t>(w) * evidenceSize_;
  const char* ref = window.bases + (base - window.start);
  const std::int32_t refLimit =
      static_cast<std::int32_t>(std::min(referenceEnd, window.end) - std::min(base, window.end));
  const double* deletionRow = table_.row(kDeletionQuality);
  std::vector<Segment> segments;

  for (const ReadClip& c : clips) {
    Read* read = c.read;
    const int s = host_.outputSample(*read);
    if (s < 0 || c.eoff - c.soff <= 9 || read->mapq < param_.min_map_qual ||
        (read->maskWord() & param_.read_status_mask) != 0 || !(c.sloc < to && from < c.eloc))
      continue;
    double* gl = evidenceGL_.data() + static_cast<std::size_t>(s) * stride;
    const char* bases = read->getBases();
    // Qualities indexed like the read's bases; a clip linked to its mate's
    // uses the clip's own (capped where the mates overlap).
    const std::uint8_t* readQuals = read->getQuals();
    const std::uint8_t* quals = readQuals;
    if (c.mate != nullptr) {
      // The clip's capped qualities go straight over its part of the copy.
      qualScratch_.assign(readQuals, readQuals + read->len);
      c.getQuals(qualScratch_.data() + c.soff);
      quals = qualScratch_.data();
    }

    const std::uint32_t lo = std::max<std::uint32_t>(c.sloc, from), hi = std::min<std::uint32_t>(c.eloc, to);
    const auto offsetOf = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    segments.clear();
    // Soft clips reach out from the read's bases: a skip at an edge of its
    // reading (Read) lies between them and nothing.
    const std::uint32_t alignedFrom = read->alignedStart(), alignedTo = read->alignedEnd();
    if (alignedFrom >= hi) {
      segments.push_back({lo, hi, offsetOf(c.soff + static_cast<std::int64_t>(lo) - c.sloc), false, false});
    } else if (alignedTo <= lo) {
      segments.push_back({lo, hi, offsetOf(c.eoff + static_cast<std::int64_t>(lo) - c.eloc), false, false});
    } else {
      constexpr std::uint32_t kIndel = Read::INS | Read::DEL;
      // The soft clips lie beside the aligned bases, not where the CIGAR
      // walk meets them: past a deletion at an edge of the alignment (read as
      // a skip) the walk over [lo, hi) would reach them only when the
      // stretch ends past the skip. They are found over the whole read, so
      // that their bases count wherever the stretch was cut.
      Segment trailing{0, 0, 0, false, false};
      CigarBlockIter it;
      read->beginBlocks(it, std::min<std::uint32_t>(lo, read->pos), std::max<std::uint32_t>(hi, read->end),
                        Read::SOFTCLIP);
      while (read->nextBlock(it)) {
        const bool before = (read->typeBefore(it) & kIndel) != 0, after = (read->typeAfter(it) & kIndel) != 0;
        if (it.queryStart == 0 && alignedFrom > lo)
          segments.push_back({lo, alignedFrom, offsetOf(c.soff + static_cast<std::int64_t>(lo) - c.sloc), before,
                              after});
        else if (it.queryStart != 0 && alignedTo < hi)
          trailing = {alignedTo, hi, offsetOf(alignedTo + static_cast<std::int64_t>(c.eoff) - c.eloc), before, after};
      }
      read->beginBlocks(it, lo, hi, Read::SNP | Read::DEL);
      while (read->nextBlock(it)) {
        if (it.type == Read::DEL) {
          for (Locus p = it.refStart; p < it.refEnd; ++p) {
            if (p < lo || p >= hi) continue;
            addLikelihoodRow(gl + static_cast<std::size_t>(p - base) * w, deletionRow, w, true);
            ++depths_[p - base];
          }
        } else if (it.type == Read::SNP) {
          const bool before =
              (read->typeBefore(it) & kIndel) != 0 && !(it.refStart == c.sloc && it.queryStart == c.soff);
          const bool after = (read->typeAfter(it) & kIndel) != 0 && !(it.refEnd == c.eloc && it.queryEnd == c.eoff);
          segments.push_back({it.refStart, it.refEnd, it.queryStart, before, after});
        }
      }
      if (trailing.start < trailing.end) segments.push_back(trailing);
    }

    for (const Segment& seg : segments) {
      if (seg.start >= seg.end) continue;
      const std::int32_t n = static_cast<std::int32_t>(seg.end - seg.start);
      informative_.resize(static_cast<std::size_t>(n));
      indelInformative(bases, quals, seg.queryOffset, c.eoff, ref, static_cast<std::int32_t>(seg.start - base),
                       refLimit, n, informative_.data());
      // Only positions inside [from, to) whose offset lies on the read count.
      const std::int32_t first = static_cast<std::int32_t>(
          std::max<std::int64_t>({0, std::int64_t{from} - seg.start, -std::int64_t{seg.queryOffset}}));
      const std::int32_t last = static_cast<std::int32_t>(std::min<std::int64_t>(
          {n, std::int64_t{to} - seg.start, std::int64_t{read->len} - seg.queryOffset}));
      if (first >= last) continue;
      const std::size_t at = seg.start - base;
      SegmentEvidence e{bases + seg.queryOffset, quals + seg.queryOffset, ref + at, refLimit - static_cast<std::int32_t>(at),
                        informative_.data(), gl + at * w, depths_.data() + at, informativeCounts_.data() + at};
      if (w == 3)
        addSegmentEvidence<3>(e, first, last, n, seg.before, seg.after, table_, w);
      else
        addSegmentEvidence<0>(e, first, last, n, seg.before, seg.after, table_, w);
    }
  }

  // The reference is never less likely than another genotype, and its
  // confidence never exceeds what the indel-informative reads could give.
  const double* F = table_.row(RefAltLikelihoodTable::kFixedErrorRow);
  for (std::uint32_t p = from; p < to; ++p) {
    double* L = evidenceGL_.data() + static_cast<std::size_t>(p - base) * w;
    if (L[0] == 0.0) continue;
    double gap = 0;
    for (int k = 1; k <= P; ++k) {
      L[k] = std::min(L[k], L[0]);
      gap = k == 1 ? L[0] - L[k] : std::min(gap, L[0] - L[k]);
    }
    const int m = std::min(informativeCounts_[p - base], kMaxInformative);
    if (gap > (F[0] - F[1]) * m)
      for (int k = 0; k <= P; ++k) L[k] = F[k] * m;
  }
}

void Haplotyper::RefConfidenceModel::addEvidenceSites(std::uint32_t from, std::uint32_t to, std::uint32_t base) {
  if (from >= to || from < base) return;
  const Host::Window window = host_.referenceWindow();
  blockBases_.resize(to - from);
  for (std::uint32_t p = from; p < to; ++p)
    blockBases_[p - from] = p >= window.start && p < window.end ? window.bases[p - window.start] : 'N';
  const int w = param_.ploidy + 1;
  host_.addBlockSites(from, to, blockBases_.data(),
                      reinterpret_cast<const std::int32_t*>(depths_.data()) + (from - base),
                      evidenceGL_.data() + static_cast<std::size_t>(from - base) * w, param_.ploidy);
}

void Haplotyper::RefConfidenceModel::calcInactive(const Interval& piece, std::uint32_t readReach) {
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  static ProfileTimer* const inactiveTimer = ProfileTimer::get("calc_inactive");
  const std::uint32_t from = piece.start, to = piece.end;
  if (from >= to) return;
  const char* contig = piece.contig;
  // Reaching as far on both sides of the piece as any read over it can, so
  // that its reads are whole there wherever the gap was cut: a read cut at
  // the window's start inside a deletion would lose the deletion's evidence
  // over the piece.
  const std::uint32_t reach = std::max(kFlank, readReach);
  const Interval W{
      contig, from > reach ? from - reach : 0,
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{to} + reach, host_.contigLength()))};
  gapReads_.clear();
  host_.fetchRegion(W, gapReads_);
  std::vector<ReadClip>& clips = gapClips_;
  {
    TimerScope timed(clipTimer);
    makeReadClips(W.start, W.end, static_cast<std::uint8_t>(param_.min_base_qual), gapReads_, clips,
                  param_.clip_flags);
    fixMateOverlaps(clips);
  }
  const int debug = debugLoci_.match(contig, W.start, W.end);
  std::unique_lock<std::recursive_mutex> debugging(activeregion::regionDebugLock(), std::defer_lock);
  if (debug > 0) {
    debugging.lock();
    std::fprintf(stderr, "@%s:%u-%u ", contig, from + 1, to);
    std::fprintf(stderr, "%s:%u-%u\n", contig, W.start + 1, W.end);
    if (debug & 2) printClips(clips);
  }
  {
    TimerScope timed(inactiveTimer);
    resizeEvidence(to - from);
    computeRefConfidence(from, to, from, W.end, clips);
  }
  addEvidenceSites(from, to, from);
}

void Haplotyper::RefConfidenceModel::coverWholeRegion(const Interval& active, std::uint32_t referenceEnd,
                                                      const std::vector<ReadClip>& clips) {
  static ProfileTimer* const inactiveTimer = ProfileTimer::get("calc_inactive");
  if (active.start >= active.end) return;
  {
    TimerScope timed(inactiveTimer);
    resizeEvidence(active.end - active.start);
    computeRefConfidence(active.start, active.end, active.start, referenceEnd, clips);
  }
  addEvidenceSites(active.start, active.end, active.start);
}

void Haplotyper::RefConfidenceModel::coverBeforeSite(std::uint32_t p, SiteRegion& region) {
  static ProfileTimer* const inactiveTimer = ProfileTimer::get("calc_inactive");
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  const Interval& a = *region.active;
  if (!region.evidenceReady) {
    // The region's first record: the evidence of the whole region, the
    // trimmed middle from the region's clips and each flank from clips of
    // its own window.
    region.evidenceReady = true;
    TimerScope timed(inactiveTimer);
    const Interval& b = *region.trimmed;
    const std::uint32_t length = host_.contigLength();
    resizeEvidence(a.end > a.start ? a.end - a.start : 0);
    auto flank = [&](std::uint32_t from, std::uint32_t to, std::uint32_t windowStart, std::uint32_t windowEnd) {
      {
        TimerScope clipping(clipTimer);
        makeReadClips(windowStart, windowEnd, static_cast<std::uint8_t>(param_.min_base_qual), *region.reads,
                      *region.taskClips, param_.clip_flags);
        fixMateOverlaps(*region.taskClips);
      }
      computeRefConfidence(from, to, a.start, windowEnd, *region.taskClips);
    };
    flank(a.start, b.start, a.start > kFlank ? a.start - kFlank : 0, std::min(b.start + kFlank, length));
    computeRefConfidence(b.start, b.end, a.start, region.extended->end, *region.regionClips);
    flank(b.end, a.end, b.end > kFlank ? b.end - kFlank : 0, std::min(a.end + kFlank, length));
  }
  if (region.nextUncovered < p) addEvidenceSites(region.nextUncovered, p, a.start);
}

void Haplotyper::RefConfidenceModel::coverRegionTail(SiteRegion& region) {
  static ProfileTimer* const inactiveTimer = ProfileTimer::get("calc_inactive");
  const Interval& a = *region.active;
  if (!region.evidenceReady) {
    TimerScope timed(inactiveTimer);
    resizeEvidence(a.end > a.start ? a.end - a.start : 0);
    computeRefConfidence(a.start, a.end, a.start, std::min(a.end + kFlank, host_.contigLength()), *region.taskClips);
  }
  if (region.nextUncovered < a.end) addEvidenceSites(std::max(region.nextUncovered, a.start), a.end, a.start);
}
