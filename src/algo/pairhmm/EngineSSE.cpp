// EngineSSE.cpp: the SSE4.1 engines (4 float or 2 double lanes). Compiled with
// -msse4.1: nothing here may run before the processor was checked.
#include "algo/pairhmm/CpuFeatures.h"
#include "algo/pairhmm/PairHMMEngines.h"
#include "algo/pairhmm/PairHMMVector.h"

#include <smmintrin.h>

namespace pairhmm {

namespace {

// Static lane operations that compute hands to computeVector as its instruction-set traits. The
// struct holds no state, and SseDouble offers the same names, so one vector algorithm serves both
// precisions.
struct SseFloat {
  using V = __m128;
  using Mask = RowBase;
  static constexpr int W = 4;
  // Unaligned access is needed because allocateCells puts only the start of the buffer on a
  // 16-byte boundary; a row or a cell inside it can begin at any element.
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V fromArray(const float* a) { return _mm_setr_ps(a[0], a[1], a[2], a[3]); }
  // {low[3], high[0..2]}: the lane before a vector, slid in.
  static V slideUp(V low, V high) {
    // The 32-byte pair high:low is shifted right by 12 bytes, so the top lane of low becomes lane
    // 0. With low {1,2,3,4} and high {5,6,7,8} the result is {4,5,6,7}.
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(high), _mm_castps_si128(low), 12));
  }
  static V set1(float x) { return _mm_set1_ps(x); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  // The blend takes its second operand where the mask lane's top bit is set, hence no before yes.
  static V select(V mask, V yes, V no) { return _mm_blendv_ps(no, yes, opaque(mask)); }
  static Mask rowBase(char b) { return rowBaseOf(b); }
  static V matchNatural(const char* p, const Mask& row) {
    const __m128i pattern = widenPattern<4, 4, false>();
    return _mm_castsi128_ps(_mm_shuffle_epi8(byteMatches<4>(p, row), pattern));
  }
  static V matchReversed(const char* p, const Mask& row) {
    const __m128i pattern = widenPattern<4, 4, true>();
    return _mm_castsi128_ps(_mm_shuffle_epi8(byteMatches<4>(p, row), pattern));
  }
};

struct SseDouble {
  using V = __m128d;
  using Mask = RowBase;
  static constexpr int W = 2;
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V fromArray(const double* a) { return _mm_setr_pd(a[0], a[1]); }
  static V slideUp(V low, V high) {
    // A shift of 8 bytes is one double lane: low {1,2} and high {3,4} give {2,3}.
    return _mm_castsi128_pd(_mm_alignr_epi8(_mm_castpd_si128(high), _mm_castpd_si128(low), 8));
  }
  static V set1(double x) { return _mm_set1_pd(x); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V select(V mask, V yes, V no) { return _mm_blendv_pd(no, yes, opaque(mask)); }
  static Mask rowBase(char b) { return rowBaseOf(b); }
  static V matchNatural(const char* p, const Mask& row) {
    const __m128i pattern = widenPattern<2, 8, false>();
    return _mm_castsi128_pd(_mm_shuffle_epi8(byteMatches<2>(p, row), pattern));
  }
  static V matchReversed(const char* p, const Mask& row) {
    const __m128i pattern = widenPattern<2, 8, true>();
    return _mm_castsi128_pd(_mm_shuffle_epi8(byteMatches<2>(p, row), pattern));
  }
};

// Left undefined, so an engine over a type other than float or double does not compile.
template <typename T>
struct SseFor;
template <>
struct SseFor<float> {
  using Type = SseFloat;
};
template <>
struct SseFor<double> {
  using Type = SseDouble;
};

}  // namespace

template <typename T>
EngineRHSSE<T>::EngineRHSSE() {
  requireSse41();
  // The flag belongs to the thread, not to the engine, so the engine has to be constructed on the
  // thread that will run it.
  setFlushToZero();
}

template <typename T>
double EngineRHSSE<T>::compute(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  return this->template computeVector<typename SseFor<T>::Type>(readLen, r, hapLen, hap, debug);
}

template <typename T>
EngineHRSSE<T>::EngineHRSSE() {
  requireSse41();
  setFlushToZero();
}

template <typename T>
double EngineHRSSE<T>::compute(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  return this->template computeVector<typename SseFor<T>::Type>(readLen, r, hapLen, hap, debug);
}

// These definitions satisfy the extern template declarations in PairHMMEngines.h; without them
// createPairHMMEngine would not link.
template class EngineRHSSE<float>;
template class EngineRHSSE<double>;
template class EngineHRSSE<float>;
template class EngineHRSSE<double>;

}  // namespace pairhmm
