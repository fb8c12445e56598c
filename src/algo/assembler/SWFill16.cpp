// SWFill16.cpp: the fill in eight 16-bit lanes, with a trace matrix of gap
// lengths, for short sequences whose scores fit in 16 bits.
//
// The diagonal and the vertical gap of a row depend only on the row above, so
// they run eight columns at a time; the horizontal gap is resolved in a plain
// pass across the row, which also chooses each cell's move.
#include "algo/assembler/SWFill.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace SMITHWATERMAN {

namespace {

constexpr int32_t kMaxLength16 = std::numeric_limits<int16_t>::max();

int16_t saturate(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

void checkArguments16(int32_t refLen, int32_t readLen, const SWParameters& p) {
  if (refLen <= 0) throw std::runtime_error("strlen(reference) == 0");
  if (readLen <= 0) throw std::runtime_error("strlen(alternate) == 0");
  // A gap as long as a sequence must fit in a trace value.
  if (refLen > kMaxLength16 || readLen > kMaxLength16)
    throw std::invalid_argument("16-bit Smith-Waterman fill: sequences of " + std::to_string(refLen) + " and " +
                                std::to_string(readLen) + " bases exceed its 32767-base limit");
  for (int32_t s : {p.match, p.mismatch, p.gap_open, p.gap_extend})
    if (s != saturate(s))
      throw std::invalid_argument("16-bit Smith-Waterman fill: score " + std::to_string(s) +
                                  " does not fit in 16 bits");
}

}  // namespace

void fillVectorised16(const char* ref, int32_t refLen, const char* read, int32_t readLen, int16_t* S, int16_t* T,
                      const SWParameters& p, int32_t strategy, int16_t boundary) {
  checkArguments16(refLen, readLen, p);
  const std::size_t w = static_cast<std::size_t>(readLen) + 1;
  if (strategy == GLOBAL || strategy == GAPPED_START) {
    S[0] = 0;
    T[0] = 0;
    for (int32_t j = 1; j <= readLen; ++j) {
      S[j] = saturate(p.gap_open + (j - 1) * p.gap_extend);
      T[j] = static_cast<int16_t>(-j);
    }
    for (int32_t i = 1; i <= refLen; ++i) {
      S[i * w] = saturate(p.gap_open + (i - 1) * p.gap_extend);
      T[i * w] = static_cast<int16_t>(i);
    }
  } else {
    std::fill(S, S + w, boundary);
    std::fill(T, T + w, int16_t{0});
    for (int32_t i = 1; i <= refLen; ++i) S[i * w] = boundary, T[i * w] = 0;
  }
  // Per column the best vertical gap and its length, carried down the rows;
  // the diagonal candidates of the current row.
  std::vector<int16_t> bv(w, kMinusInfinity16), lv(w, 0), diag(w, 0);
  const int16_t open = saturate(p.gap_open), ext = saturate(p.gap_extend);
  const int16_t match = saturate(p.match), mismatch = saturate(p.mismatch);
  for (int32_t i = 1; i <= refLen; ++i) {
    const int16_t* up = S + (i - 1) * w;
    int16_t* row = S + i * w;
    int16_t* trace = T + i * w;
    const char base = ref[i - 1];
    int32_t j = 1;
#if defined(__SSE2__)
    const __m128i openV = _mm_set1_epi16(open), extV = _mm_set1_epi16(ext), one = _mm_set1_epi16(1);
    const __m128i matchV = _mm_set1_epi16(match), mismatchV = _mm_set1_epi16(mismatch);
    const __m128i baseV = _mm_set1_epi8(base);
    for (; j + 7 <= readLen; j += 8) {
      const __m128i o = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + j)), openV);
      const __m128i e = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bv.data() + j)), extV);
      // Opening wins only when strictly better: a tie extends, as in the scalar fills.
      const __m128i opens = _mm_cmpgt_epi16(o, e);
      const __m128i len = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lv.data() + j)), one);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bv.data() + j), _mm_max_epi16(o, e));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lv.data() + j),
                       _mm_or_si128(_mm_and_si128(opens, one), _mm_andnot_si128(opens, len)));
      // Exact byte comparison, one byte per lane widened to a 16-bit mask.
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(read + j - 1));
      const __m128i eq8 = _mm_cmpeq_epi8(bytes, baseV);
      const __m128i eq = _mm_unpacklo_epi8(eq8, eq8);
      const __m128i s = _mm_or_si128(_mm_and_si128(eq, matchV), _mm_andnot_si128(eq, mismatchV));
      const __m128i d = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + j - 1)), s);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(diag.data() + j), d);
    }
#endif
    for (; j <= readLen; ++j) {
      const int16_t o = saturate(up[j] + open), e = saturate(bv[j] + ext);
      if (o > e) bv[j] = o, lv[j] = 1;
      else bv[j] = e, lv[j] = saturate(lv[j] + 1);
      diag[j] = saturate(up[j - 1] + (read[j - 1] == base ? match : mismatch));
    }
    int16_t bh = kMinusInfinity16, lh = 0;
    for (j = 1; j <= readLen; ++j) {
      const int16_t o = saturate(row[j - 1] + open), e = saturate(bh + ext);
      if (o > e) bh = o, lh = 1;
      else bh = e, lh = saturate(lh + 1);
      // Preference on equal scores: diagonal, then horizontal, then vertical.
      const bool vertical = bv[j] > bh;
      const int16_t gap = vertical ? bv[j] : bh;
      if (diag[j] >= gap) row[j] = diag[j], trace[j] = 0;
      else if (vertical) row[j] = gap, trace[j] = lv[j];
      else row[j] = gap, trace[j] = static_cast<int16_t>(-lh);
    }
  }
}

}  // namespace SMITHWATERMAN
