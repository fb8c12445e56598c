// RefConfidence.cpp: the Haplotyper's gVCF mode: reference-confidence
// likelihoods of every position from the read clips, and the reference
// blocks they give over inactive gaps, regions without calls and the stretches
// of a region around its records.
#include "algo/vcall/haplotyper/RefConfidence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"
#include "algo/vcall/haplotyper/SiteGenotyping.h"
#include "base/ProfileTimer.h"
#include "base/TimerScope.h"
#include "readdata/reads/Read.h"
#include "readdata/ref/Contig.h"

namespace {

constexpr std::int32_t kMaxShift = 10;
constexpr std::uint32_t kFlank = 100;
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
  for (std::int32_t i = first; i < last; ++i) {
    const bool lastAtEvent = after && i == n - 1;
    const bool atEvent = lastAtEvent || (before && i == 0);
    if (!lastAtEvent && e.informative[i] >= 0) ++e.counts[i];
    const int quality = e.quals[i];
    if (quality <= 6) continue;
    const char refBase = i < e.refLeft ? e.ref[i] : 'N';
    addLikelihoodRow(e.gl + static_cast<std::size_t>(i) * width, table.row(quality), width,
                     e.bases[i] != refBase || atEvent);
    ++e.depths[i];
  }
}

#if defined(__SSE2__)
// The shifts of indelInformative, all twenty in one backward sweep: lanes 1
// to 16 of the read-shift vectors hold the read moved on by that many bases
// against the reference, those of the reference-shift vectors the reference
// moved on against the read; lanes past kMaxShift, or past the end of their
// stretch, add nothing. Sums are 16-bit and saturate, which changes no
// comparison while the largest unshifted sum stays below 65535. Reads the
// `readLen` bases and qualities at `read` and `quals` and the `refLen` bases
// at `ref`; false (nothing done) for stretches it does not take.
bool markShiftsTogether(const char* read, const std::uint8_t* quals, std::int32_t readLen, const char* ref,
                        std::int32_t refLen, std::int32_t tested, std::int32_t largest, std::int32_t* out) {
  constexpr std::int32_t kMaxLength = 512, kPad = 16;
  const std::int32_t len = std::min(refLen, readLen);
  if (readLen > kMaxLength || largest >= 0xffff) return false;
  // Copies padded far enough for a 16-byte load at any offset below len.
  alignas(16) char readCopy[kMaxLength + 2 * kPad];
  alignas(16) std::uint8_t qualCopy[kMaxLength + 2 * kPad];
  alignas(16) char refCopy[kMaxLength + 2 * kPad];
  const std::int32_t refUsed = std::min(refLen, len + kMaxShift);
  std::memcpy(readCopy, read, static_cast<std::size_t>(readLen));
  std::memset(readCopy + readLen, 0, kPad + 1);
  std::memcpy(qualCopy, quals, static_cast<std::size_t>(readLen));
  std::memset(qualCopy + readLen, 0, kPad + 1);
  std::memcpy(refCopy, ref, static_cast<std::size_t>(refUsed));
  std::memset(refCopy + refUsed, 0, kPad + 1);

  const __m128i zero = _mm_setzero_si128();
  const __m128i lane = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // Lanes 11 to 16 start saturated: never as small as any sum.
  const __m128i unused = _mm_setr_epi16(0, 0, -1, -1, -1, -1, -1, -1);
  __m128i readLo = zero, readHi = unused, refLo = zero, refHi = unused;
  const __m128i bound = _mm_set1_epi16(static_cast<short>(largest));
  auto noneAtMost = [&](__m128i x) {
    const __m128i a = _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(readLo, x), zero),
                                   _mm_cmpeq_epi16(_mm_subs_epu16(readHi, x), zero));
    const __m128i b = _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(refLo, x), zero),
                                   _mm_cmpeq_epi16(_mm_subs_epu16(refHi, x), zero));
    return _mm_movemask_epi8(_mm_or_si128(a, b)) == 0;
  };
  for (std::int32_t k = len - 1; k >= 0; --k) {
    // Lane s is inside its stretch while s < (bases left) and s <= kMaxShift.
    const __m128i readValid =
        _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(std::min(readLen - k, kMaxShift + 1))));
    const __m128i refValid =
        _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(std::min(refLen - k, kMaxShift + 1))));
    const __m128i movedRead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(readCopy + k + 1));
    const __m128i movedQual = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qualCopy + k + 1));
    const __m128i movedRef = _mm_loadu_si128(reinterpret_cast<const __m128i*>(refCopy + k + 1));
    const __m128i readDiff =
        _mm_andnot_si128(_mm_cmpeq_epi8(movedRead, _mm_set1_epi8(refCopy[k])), _mm_and_si128(readValid, movedQual));
    const __m128i refDiff = _mm_andnot_si128(_mm_cmpeq_epi8(movedRef, _mm_set1_epi8(readCopy[k])),
                                             _mm_and_si128(refValid, _mm_set1_epi8(static_cast<char>(qualCopy[k]))));
    readLo = _mm_adds_epu16(readLo, _mm_unpacklo_epi8(readDiff, zero));
    readHi = _mm_adds_epu16(readHi, _mm_unpackhi_epi8(readDiff, zero));
    refLo = _mm_adds_epu16(refLo, _mm_unpacklo_epi8(refDiff, zero));
    refHi = _mm_adds_epu16(refHi, _mm_unpackhi_epi8(refDiff, zero));
    if (noneAtMost(bound)) break;
    if (k < tested && out[k] >= 0 && !noneAtMost(_mm_set1_epi16(static_cast<short>(out[k])))) out[k] = -1;
  }
  return true;
}
#endif

}  // namespace

std::mutex& regionDebugLock() {
  static std::mutex lock;
  return lock;
}

void mismatchQualitySums(const char* read, const std::uint8_t* quals, std::int32_t r, std::int32_t readEnd,
                         const char* ref, std::int32_t g, std::int32_t refEnd, std::int32_t n, std::int32_t* out) {
  const std::int32_t len = std::min(refEnd - g, readEnd - r);
  const std::int32_t m = std::max(0, std::min(n, len));
  std::fill(out + m, out + std::max(n, 0), 0);
  if (len <= 0) return;
  // Suffix sums over [i, len), of which only i < n are kept: the bases past
  // n are summed first, then every sum is stored. No branch on a mismatch.
  std::int32_t sum = 0;
  std::int32_t k = len - 1;
  for (; k >= m; --k) sum += read[r + k] != ref[g + k] ? quals[r + k] : 0;
  for (; k >= 0; --k) {
    sum += read[r + k] != ref[g + k] ? quals[r + k] : 0;
    out[k] = sum;
  }
}

void indelInformative(const char* read, const std::uint8_t* quals, std::int32_t r, std::int32_t readEnd,
                      const char* ref, std::int32_t g, std::int32_t refEnd, std::int32_t n, std::int32_t* out) {
  if (n <= 0) return;
  const std::int32_t L = std::min(refEnd - g, readEnd - r) - kMaxShift;
  if (L <= 0) {
    std::fill(out, out + n, -1);
    return;
  }
  const std::int32_t tested = std::min(n, L);
  std::fill(out + tested, out + n, -1);
  mismatchQualitySums(read, quals, r, readEnd, ref, g, refEnd, tested, out);
  // Suffix sums only grow towards the start, so once a shifted sum passes
  // the largest unshifted one (out[0]) it cannot explain any earlier
  // position: shifts are summed backwards from their ends and stop there.
  // In unique sequence that is after a few bases, not the whole read.
  const std::int32_t largest = out[0];
#if defined(__SSE2__)
  if (markShiftsTogether(read + r, quals + r, readEnd - r, ref + g, refEnd - g, tested, largest, out)) return;
#endif
  auto mark = [&](const char* a, const std::uint8_t* q, const char* b, std::int32_t len) {
    std::int32_t sum = 0;
    for (std::int32_t k = len - 1; k >= 0; --k) {
      sum += a[k] != b[k] ? q[k] : 0;
      if (sum > largest) return;
      if (k < tested && sum <= out[k]) out[k] = -1;
    }
  };
  for (std::int32_t s = 1; s <= kMaxShift; ++s) {
    mark(read + r + s, quals + r + s, ref + g, std::min(refEnd - g, readEnd - r - s));
    mark(read + r, quals + r, ref + g + s, std::min(refEnd - g - s, readEnd - r));
  }
}

void Haplotyper::Engine::computeRefConfidence(std::uint32_t from, std::uint32_t to, std::uint32_t base,
                                              std::uint32_t referenceEnd, const std::vector<ReadClip>& clips) {
  // Only what the buffers and the reference window hold is touched.
  from = std::max(from, base);
  to = std::min<std::uint64_t>(to, static_cast<std::uint64_t>(base) + evidenceCapacity_);
  if (from >= to || base < refStart) return;
  const int P = param_.ploidy;
  const int w = P + 1;
  const std::size_t stride = static_cast<std::size_t>(genotypeWidth_) * evidenceCapacity_;
  const char* ref = refBases.data() + (base - refStart);
  const std::int32_t refLimit = static_cast<std::int32_t>(std::min(referenceEnd, refEnd) - std::min(base, refEnd));
  const double* deletionRow = table_->row(kDeletionQuality);
  std::vector<Segment> segments;

  for (const ReadClip& c : clips) {
    Read* read = c.read;
    const int s = sampleOf(*read);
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
    if (read->pos >= hi) {
      segments.push_back({lo, hi, offsetOf(c.soff + static_cast<std::int64_t>(lo) - c.sloc), false, false});
    } else if (read->end <= lo) {
      segments.push_back({lo, hi, offsetOf(c.eoff + static_cast<std::int64_t>(lo) - c.eloc), false, false});
    } else {
      constexpr std::uint32_t kIndel = Read::INS | Read::DEL;
      CigarBlockIter it;
      read->beginBlocks(it, lo, hi, Read::SNP | Read::DEL | Read::SOFTCLIP);
      while (read->nextBlock(it)) {
        if (it.type == Read::DEL) {
          for (Locus p = it.refStart; p < it.refEnd; ++p) {
            if (p < lo || p >= hi) continue;
            addLikelihoodRow(gl + static_cast<std::size_t>(p - base) * w, deletionRow, w, true);
            ++depths_[p - base];
          }
        } else if (it.type == Read::SNP) {
          const bool before = (it.prevType & kIndel) != 0 && !(it.refStart == c.sloc && it.queryStart == c.soff);
          const bool after = (it.nextType & kIndel) != 0 && !(it.refEnd == c.eloc && it.queryEnd == c.eoff);
          segments.push_back({it.refStart, it.refEnd, it.queryStart, before, after});
        } else if (it.type == Read::SOFTCLIP) {
          const bool before = (it.prevType & kIndel) != 0, after = (it.nextType & kIndel) != 0;
          if (it.queryStart == 0 && read->pos > lo)
            segments.push_back({lo, read->pos, offsetOf(c.soff + static_cast<std::int64_t>(lo) - c.sloc), before,
                                after});
          else if (it.queryStart != 0 && read->end < hi)
            segments.push_back({read->end, hi, offsetOf(read->end + static_cast<std::int64_t>(c.eoff) - c.eloc),
                                before, after});
        }
      }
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
                        informative_.data(), gl + at * w, depths_.data() + at, clipCounts_.data() + at};
      if (w == 3)
        addSegmentEvidence<3>(e, first, last, n, seg.before, seg.after, *table_, w);
      else
        addSegmentEvidence<0>(e, first, last, n, seg.before, seg.after, *table_, w);
    }
  }

  // The reference is never less likely than another genotype, and its
  // confidence never exceeds what the indel-informative reads could give.
  const double* F = table_->row(RefAltLikelihoodTable::kFixedErrorRow);
  for (std::uint32_t p = from; p < to; ++p) {
    double* L = evidenceGL_.data() + static_cast<std::size_t>(p - base) * w;
    if (L[0] == 0.0) continue;
    double gap = 0;
    for (int k = 1; k <= P; ++k) {
      L[k] = std::min(L[k], L[0]);
      gap = k == 1 ? L[0] - L[k] : std::min(gap, L[0] - L[k]);
    }
    const int m = std::min(clipCounts_[p - base], kMaxInformative);
    if (gap > (F[0] - F[1]) * m)
      for (int k = 0; k <= P; ++k) L[k] = F[k] * m;
  }
}

void Haplotyper::Engine::addEvidenceSites(std::uint32_t from, std::uint32_t to, std::uint32_t base) {
  if (from >= to || from < base) return;
  blockBases_.resize(to - from);
  for (std::uint32_t p = from; p < to; ++p)
    blockBases_[p - from] = p >= refStart && p < refEnd ? refBases[p - refStart] : 'N';
  const int w = param_.ploidy + 1;
  addGVCFSites(from, to, blockBases_.data(), reinterpret_cast<const std::int32_t*>(depths_.data()) + (from - base),
               evidenceGL_.data() + static_cast<std::size_t>(from - base) * w, param_.ploidy);
}

void Haplotyper::Engine::calcInactive(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* const clipTimer = ProfileTimer::get("clip_region");
  static ProfileTimer* const inactiveTimer = ProfileTimer::get("calc_inactive");
  if (from >= to) return;
  const char* contig = context_->shard.contig;
  // Reaching as far past the piece as any read over it can, so that its reads
  // are whole there wherever the gap was cut.
  const std::uint32_t reach = std::max(kFlank, readReach_);
  const Interval W{contig, from > kFlank ? from - kFlank : 0,
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{to} + reach, contigLength()))};
  std::list<Read*> reads;
  fetchRegion(W, reads);
  std::vector<ReadClip> clips;
  {
    TimerScope timed(clipTimer);
    makeReadClips(W.start, W.end, static_cast<std::uint8_t>(param_.min_base_qual), reads, clips, param_.clip_flags);
    fixMateOverlaps(clips);
  }
  const int debug = debugLoci_->match(contig, W.start, W.end);
  std::unique_lock<std::mutex> debugging(regionDebugLock(), std::defer_lock);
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

void Haplotyper::Engine::calcInactiveGap(const Interval& gap) {
  if (gap.start >= gap.end) return;
  std::vector<Interval> pieces;
  splitByIntervals(currentIntervalIndex(), currentInterval(), gap,
                   static_cast<std::uint32_t>(std::max(param_.max_region_size, 1)), pieces);
  for (const Interval& piece : pieces) calcInactive(piece.start, piece.end);
}

void Haplotyper::Engine::coverWholeRegion(const Interval& active, std::uint32_t referenceEnd,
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

std::uint32_t Haplotyper::Engine::contigLength() const {
  return context_->contig != nullptr ? context_->contig->end : windowEnd_;
}

void Haplotyper::Engine::coverBeforeSite(std::uint32_t p, SiteRegion& region) {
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
    const std::uint32_t length = contigLength();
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

void Haplotyper::Engine::coverRegionTail(SiteRegion& region) {
  static ProfileTimer* const inactiveTimer = ProfileTimer::get("calc_inactive");
  const Interval& a = *region.active;
  if (!region.evidenceReady) {
    TimerScope timed(inactiveTimer);
    resizeEvidence(a.end > a.start ? a.end - a.start : 0);
    computeRefConfidence(a.start, a.end, a.start, std::min(a.end + kFlank, contigLength()), *region.taskClips);
  }
  if (region.nextUncovered < a.end) addEvidenceSites(std::max(region.nextUncovered, a.start), a.end, a.start);
}

void Haplotyper::Engine::queueInactiveGap(std::uint32_t end) {
  const Shard& shard = context_->shard;
  if (!(lastRegionEnd < end && lastRegionEnd < shard.end)) return;
  const std::uint32_t to = std::min(end, shard.end);
  auto task = std::make_unique<AssemblyTask>();
  task->inactiveGap = {shard.contig, lastRegionEnd, to};
  task->activeRegion = {shard.contig, to, to};
  // Keeps the gap's reads in the cache while the task waits its turn.
  task->paddedRegion = {shard.contig, lastRegionEnd > kFlank ? lastRegionEnd - kFlank : 0, to};
  task->trimmedRegion = task->extendedRegion = {shard.contig, 0, 0};
  task->gvcfMode = true;
  task->options = &assemblyOptions_;
  task->metrics = &metrics_;
  lastRegionStart = lastRegionEnd = to;
  tasks.push_back(std::move(task));
}
