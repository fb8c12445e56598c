// RefConfidenceKernels.cpp: the two read tests of the gVCF reference
// confidence, SSE2 where the machine has it: mismatch quality sums and
// indel informativeness.
#include "algo/vcall/haplotyper/RefConfidenceKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::int32_t kMaxShift = 10;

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
