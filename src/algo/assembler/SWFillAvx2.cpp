// SWFillAvx2.cpp: the vectorised plane fill in eight 32-bit lanes, and the
// choice between it and the plain loops.
//
// The horizontal gap of a row is the only sequential dependency. With
// gap_open <= gap_extend a cell that itself ends a horizontal gap never opens a
// better one, so E(i, j) = open + (j - 1) * ext + max over k < j of
// (H'(i, k) - k * ext), where H' is the best of the diagonal and vertical moves:
// a prefix maximum, which runs across the lanes in three shifts per block of
// eight columns and carries one value between blocks. The floor of a local
// fill joins H' (a floored cell opens a gap as a score of 0 would), so the same
// argument holds.
#include "algo/assembler/SWFill.h"

#include <immintrin.h>

#include "algo/assembler/SWPlaneFill.h"
#include "base/system/ProcessorFeatures.h"

namespace SMITHWATERMAN {

namespace {

__attribute__((target("avx2"))) void fillRowsAvx2(const char* ref, int32_t refLen, const SWParameters& p,
                                                  const SWPlanes& planes, bool floored) {
  const std::size_t g = planes.stride;
  const __m256i lowest = _mm256_set1_epi32(floored ? 0 : kMinusInfinity);
  const __m256i open = _mm256_set1_epi32(p.gap_open);
  const __m256i ext = _mm256_set1_epi32(p.gap_extend);
  const __m256i openLessExt = _mm256_set1_epi32(p.gap_open - p.gap_extend);
  const __m256i negInf = _mm256_set1_epi32(kMinusInfinity);
  const __m256i laneExt = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), ext);
  const __m256i blockExt = _mm256_set1_epi32(8 * p.gap_extend);
  const __m256i up1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  const __m256i up2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5);
  const __m256i up4 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3);
  const __m256i last = _mm256_set1_epi32(7);

  for (int32_t i = 1; i <= refLen; ++i) {
    const int32_t* P = profileRowFor(planes, ref[i - 1]);
    const int32_t* hUp = planes.H + (i - 1) * g;
    const int32_t* vUp = planes.V + (i - 1) * g;
    int32_t* h = planes.H + i * g;
    int32_t* v = planes.V + i * g;
    int32_t* e = planes.E + i * g;
    const __m256i boundary = _mm256_set1_epi32(h[0]);
    __m256i carry = negInf;  // max of H'(k) - k * ext over the columns before the block
    __m256i colExt = laneExt;
    for (std::size_t j = 0; j < g; j += 8) {
      const __m256i hu = _mm256_load_si256(reinterpret_cast<const __m256i*>(hUp + j));
      const __m256i vu = _mm256_load_si256(reinterpret_cast<const __m256i*>(vUp + j));
      const __m256i vv = _mm256_max_epi32(_mm256_add_epi32(hu, open), _mm256_add_epi32(vu, ext));
      _mm256_store_si256(reinterpret_cast<__m256i*>(v + j), vv);
      __m256i d = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hUp + j - 1)),
                                   _mm256_load_si256(reinterpret_cast<const __m256i*>(P + j)));
      if (j == 0) d = _mm256_blend_epi32(d, boundary, 1);
      const __m256i hp = _mm256_max_epi32(_mm256_max_epi32(d, vv), lowest);
      // Inclusive prefix maximum of H' - j * ext inside the block.
      __m256i s = _mm256_sub_epi32(hp, colExt);
      s = _mm256_max_epi32(s, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s, up1), negInf, 0x01));
      s = _mm256_max_epi32(s, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s, up2), negInf, 0x03));
      s = _mm256_max_epi32(s, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s, up4), negInf, 0x0F));
      // Exclusive: column j sees the columns before it, the earlier blocks included.
      const __m256i m =
          _mm256_max_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(s, up1), negInf, 0x01), carry);
      __m256i ee = _mm256_add_epi32(_mm256_add_epi32(m, colExt), openLessExt);
      if (j == 0) ee = _mm256_blend_epi32(ee, negInf, 1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(e + j), ee);
      _mm256_store_si256(reinterpret_cast<__m256i*>(h + j), _mm256_max_epi32(hp, ee));
      carry = _mm256_max_epi32(carry, _mm256_permutevar8x32_epi32(s, last));
      colExt = _mm256_add_epi32(colExt, blockExt);
    }
  }
}

bool haveAvx2() {
  static const bool have = processorSupports(ProcessorFeature::kAvx2);
  return have;
}

}  // namespace

void fillVectorised(const char* ref, int32_t refLen, const char* read, int32_t readLen, const SWParameters& p,
                    int32_t strategy, const SWPlanes& planes, bool floored) {
  if (!haveAvx2() || !vectorFillUsable(p)) {
    fillVectorisedScalar(ref, refLen, read, readLen, p, strategy, planes, floored);
    return;
  }
  fillVectorisedBoundary(read, refLen, readLen, p, strategy, planes);
  fillRowsAvx2(ref, refLen, p, planes, floored);
}

}  // namespace SMITHWATERMAN
