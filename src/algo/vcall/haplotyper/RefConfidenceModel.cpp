// RefConfidence.cpp: the Haplotyper's gVCF mode: reference-confidence
// likelihoods of every position from the read clips, and the reference
// blocks they give over inactive gaps, regions without calls and the stretches
// of a region around its records.
#include "algo/vcall/haplotyper/RefConfidenceKernels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/annotator/ReadEvidence.h"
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
  if (largest >= 0xffff) return false;
  const std::int32_t len = std::min(refLen, readLen);
  // A step at k loads the 16 bytes after k. The sweep starts at the end and
  // mostly stops within a few bases, so only the last 16 steps, whose loads
  // may pass either end, read zero-padded copies; the others read in place.
  constexpr std::int32_t kTail = 16, kCopy = kTail + 17;
  const std::int32_t tailStart = std::max(0, len - kTail);
  alignas(16) char readTail[kCopy + 15] = {};
  alignas(16) std::uint8_t qualTail[kCopy + 15] = {};
  alignas(16) char refTail[kCopy + 15] = {};
  const auto readCopied = static_cast<std::size_t>(std::min(readLen - tailStart, kCopy));
  std::memcpy(readTail, read + tailStart, readCopied);
  std::memcpy(qualTail, quals + tailStart, readCopied);
  std::memcpy(refTail, ref + tailStart, static_cast<std::size_t>(std::min(refLen - tailStart, kCopy)));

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
  // One step at k, with the read, its qualities and the reference at
  // offset k in `r`, `q` and `f`; false once no shift can explain anything.
  auto step = [&](std::int32_t k, const char* r, const std::uint8_t* q, const char* f) __attribute__((always_inline)) {
    // Lane s is inside its stretch while s < (bases left) and s <= kMaxShift.
    const __m128i readValid =
        _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(std::min(readLen - k, kMaxShift + 1))));
    const __m128i refValid =
        _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(std::min(refLen - k, kMaxShift + 1))));
    const __m128i movedRead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 1));
    const __m128i movedQual = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i movedRef = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 1));
    const __m128i readDiff =
        _mm_andnot_si128(_mm_cmpeq_epi8(movedRead, _mm_set1_epi8(f[0])), _mm_and_si128(readValid, movedQual));
    const __m128i refDiff = _mm_andnot_si128(_mm_cmpeq_epi8(movedRef, _mm_set1_epi8(r[0])),
                                             _mm_and_si128(refValid, _mm_set1_epi8(static_cast<char>(q[0]))));
    readLo = _mm_adds_epu16(readLo, _mm_unpacklo_epi8(readDiff, zero));
    readHi = _mm_adds_epu16(readHi, _mm_unpackhi_epi8(readDiff, zero));
    refLo = _mm_adds_epu16(refLo, _mm_unpacklo_epi8(refDiff, zero));
    refHi = _mm_adds_epu16(refHi, _mm_unpackhi_epi8(refDiff, zero));
    if (noneAtMost(bound)) return false;
    if (k < tested && out[k] >= 0 && !noneAtMost(_mm_set1_epi16(static_cast<short>(out[k])))) out[k] = -1;
    return true;
  };
  for (std::int32_t k = len - 1; k >= tailStart; --k) {
    const std::int32_t t = k - tailStart;
    if (!step(k, readTail + t, qualTail + t, refTail + t)) return true;
  }
  for (std::int32_t k = tailStart - 1; k >= 0; --k)
    if (!step(k, read + k, quals + k, ref + k)) return true;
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
  const char* a = read + r;
  const char* b = ref + g;
  const std::uint8_t* q = quals + r;
  // Suffix sums over [k, len), of which only k < n are kept: the bases past
  // n are summed first, then every sum is stored. No branch on a mismatch.
  std::int32_t sum = 0;
  std::int32_t k = len;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // The qualities of the 16 bases from k that differ from the reference.
  auto differing = [&](std::int32_t at) {
    const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    return _mm_andnot_si128(same, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)));
  };
  for (; k - 16 >= m; k -= 16) {
    const __m128i total = _mm_sad_epu8(differing(k - 16), zero);
    sum += _mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4);
  }
#endif
  for (; k > m; --k) sum += a[k - 1] != b[k - 1] ? q[k - 1] : 0;
#if defined(__SSE2__)
  // Sixteen stored sums at a time: suffix sums inside the block in 16-bit
  // lanes (at most 16 * 255), then the sum of what follows the block added.
  for (; k >= 16; k -= 16) {
    const __m128i d = differing(k - 16);
    __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
    lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 2));
    hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 2));
    lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 4));
    hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 4));
    lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
    hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
    lo = _mm_add_epi16(lo, _mm_set1_epi16(static_cast<short>(_mm_extract_epi16(hi, 0))));
    const __m128i carry = _mm_set1_epi32(sum);
    auto* at = reinterpret_cast<__m128i*>(out + (k - 16));
    _mm_storeu_si128(at, _mm_add_epi32(carry, _mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_si128(at + 1, _mm_add_epi32(carry, _mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_si128(at + 2, _mm_add_epi32(carry, _mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_si128(at + 3, _mm_add_epi32(carry, _mm_unpackhi_epi16(hi, zero)));
    sum += _mm_extract_epi16(lo, 0);
  }
#endif
  for (; k > 0; --k) {
    sum += a[k - 1] != b[k - 1] ? q[k - 1] : 0;
    out[k - 1] = sum;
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
    // Soft clips reach out from the read's bases: a skip at an edge of its
    // reading (Read) lies between them and nothing.
    const std::uint32_t alignedFrom = read->alignedStart(), alignedTo = read->alignedEnd();
    if (alignedFrom >= hi) {
      segments.push_back({lo, hi, offsetOf(c.soff + static_cast<std::int64_t>(lo) - c.sloc), false, false});
    } else if (alignedTo <= lo) {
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
          const bool before =
              (read->typeBefore(it) & kIndel) != 0 && !(it.refStart == c.sloc && it.queryStart == c.soff);
          const bool after = (read->typeAfter(it) & kIndel) != 0 && !(it.refEnd == c.eloc && it.queryEnd == c.eoff);
          segments.push_back({it.refStart, it.refEnd, it.queryStart, before, after});
        } else if (it.type == Read::SOFTCLIP) {
          const bool before = (read->typeBefore(it) & kIndel) != 0, after = (read->typeAfter(it) & kIndel) != 0;
          if (it.queryStart == 0 && alignedFrom > lo)
            segments.push_back({lo, alignedFrom, offsetOf(c.soff + static_cast<std::int64_t>(lo) - c.sloc), before,
                                after});
          else if (it.queryStart != 0 && alignedTo < hi)
            segments.push_back({alignedTo, hi, offsetOf(alignedTo + static_cast<std::int64_t>(c.eoff) - c.eloc),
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
  gapReads_.clear();
  fetchRegion(W, gapReads_);
  std::vector<ReadClip>& clips = gapClips_;
  {
    TimerScope timed(clipTimer);
    makeReadClips(W.start, W.end, static_cast<std::uint8_t>(param_.min_base_qual), gapReads_, clips,
                  param_.clip_flags);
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
