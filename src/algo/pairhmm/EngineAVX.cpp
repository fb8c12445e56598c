// EngineAVX.cpp: the AVX engines (8 float or 4 double lanes in 256-bit
// registers; base comparisons in 128-bit halves, so AVX2 is not needed).
// Compiled with -mavx: nothing here may run before the processor was checked.
#include "algo/pairhmm/CpuFeatures.h"
#include "algo/pairhmm/PairHMMEngines.h"
#include "algo/pairhmm/PairHMMVector.h"

#include <immintrin.h>

namespace pairhmm {

namespace {

// Supplies the AVX operations that computeVector is instantiated with, one set for float and one
// for double under the same member names, and the engine classes that use them. AvxFor picks the
// set from the engine's number type at compile time, so compute only forwards its arguments. The
// constructors check the processor before anything else in their bodies, so construction fails
// with an exception where AVX cannot be used.
struct AvxFloat {
  using V = __m256;
  using Mask = RowBase;
  static constexpr int W = 8;
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V fromArray(const float* a) { return _mm256_setr_ps(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]); }
  // {low[7], high[0..6]}, with AVX's in-lane shuffles.
  static V slideUp(V low, V high) {
    // With low = {l0..l7} and high = {h0..h7}, mid is {l4 l5 l6 l7 | h0 h1 h2 h3}, pairs is {l7 l7
    // h0 h0 | h3 h3 h4 h4}, and the last shuffle gives {l7 h0 h1 h2 | h3 h4 h5 h6}. The permute is
    // the one step that moves values between the 128-bit halves.
    const V mid = _mm256_permute2f128_ps(low, high, 0x21);  // low[4..7], high[0..3]
    const V pairs = _mm256_shuffle_ps(mid, high, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm256_shuffle_ps(pairs, high, _MM_SHUFFLE(2, 1, 2, 0));
  }
  static V set1(float x) { return _mm256_set1_ps(x); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  // In assembly: the intrinsic folds into a generic select, which AVX without
  // AVX2 lowers lane by lane into branches.
  static V select(V mask, V yes, V no) {
    V out;
    // AT&T operand order: mask, yes, no, result. The blend looks at the sign bit of each mask lane
    // and ignores the other bits.
    __asm__("vblendvps %3, %2, %1, %0" : "=x"(out) : "x"(no), "x"(yes), "x"(mask));
    return out;
  }
  static Mask rowBase(char b) { return rowBaseOf(b); }
  template <bool reversed>
  static V widen(__m128i matches) {
    const __m128i lo = _mm_shuffle_epi8(matches, widenPattern<8, 4, reversed, 0>());
    const __m128i hi = _mm_shuffle_epi8(matches, widenPattern<8, 4, reversed, 4>());
    // The cast leaves the upper half undefined; the insert then fills it with hi.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_castsi128_ps(lo)), _mm_castsi128_ps(hi), 1);
  }
  static V matchNatural(const char* p, const Mask& row) { return widen<false>(byteMatches<8>(p, row)); }
  static V matchReversed(const char* p, const Mask& row) { return widen<true>(byteMatches<8>(p, row)); }
};

struct AvxDouble {
  using V = __m256d;
  using Mask = RowBase;
  static constexpr int W = 4;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V fromArray(const double* a) { return _mm256_setr_pd(a[0], a[1], a[2], a[3]); }
  // The permute gives {l2 l3 | h0 h1}; the constant 5 (binary 0101) then picks l3, h0, h1, h2.
  static V slideUp(V low, V high) { return _mm256_shuffle_pd(_mm256_permute2f128_pd(low, high, 0x21), high, 5); }
  static V set1(double x) { return _mm256_set1_pd(x); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V select(V mask, V yes, V no) {
    V out;
    __asm__("vblendvpd %3, %2, %1, %0" : "=x"(out) : "x"(no), "x"(yes), "x"(mask));
    return out;
  }
  static Mask rowBase(char b) { return rowBaseOf(b); }
  template <bool reversed>
  static V widen(__m128i matches) {
    const __m128i lo = _mm_shuffle_epi8(matches, widenPattern<4, 8, reversed, 0>());
    const __m128i hi = _mm_shuffle_epi8(matches, widenPattern<4, 8, reversed, 2>());
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_castsi128_pd(lo)), _mm_castsi128_pd(hi), 1);
  }
  static V matchNatural(const char* p, const Mask& row) { return widen<false>(byteMatches<4>(p, row)); }
  static V matchReversed(const char* p, const Mask& row) { return widen<true>(byteMatches<4>(p, row)); }
};

// Declared without a body, so an engine of any other number type fails to compile.
template <typename T>
struct AvxFor;
template <>
struct AvxFor<float> {
  using Type = AvxFloat;
};
template <>
struct AvxFor<double> {
  using Type = AvxDouble;
};

}  // namespace

// MXCSR belongs to a thread, so flush-to-zero takes effect on the thread that constructs the
// engine.
template <typename T>
EngineRHAVX<T>::EngineRHAVX() {
  requireAvx();
  setFlushToZero();
}

template <typename T>
double EngineRHAVX<T>::compute(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  return this->template computeVector<typename AvxFor<T>::Type>(readLen, r, hapLen, hap, debug);
}

template <typename T>
EngineHRAVX<T>::EngineHRAVX() {
  requireAvx();
  setFlushToZero();
}

template <typename T>
double EngineHRAVX<T>::compute(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  return this->template computeVector<typename AvxFor<T>::Type>(readLen, r, hapLen, hap, debug);
}

// The members are defined in this source file, so other files can link only against the types
// instantiated here.
template class EngineRHAVX<float>;
template class EngineRHAVX<double>;
template class EngineHRAVX<float>;
template class EngineHRAVX<double>;

}  // namespace pairhmm
