// PairHMMVector.h (private to EngineSSE.cpp and EngineAVX.cpp): the row loops
// of the vector engines over an instruction set's traits V, which give the
// lane width W, unaligned loads and stores, arithmetic, and the emission mask
// of W bases against one base, and the engines' computeVector over them.
// Everything has internal linkage (computeVector through its traits, which
// each unit defines in an anonymous namespace): each unit compiles its own
// copy for its instruction set.
//
// A vector holds W neighbouring cells of one stored row. Each pass has one
// recurrence along the row (RH forward fy, RH backward by, HR forward fx, HR
// backward bx); a vector step runs it lane by lane through a small array and
// does everything else lane-parallel. Forward cells use the scalar engines'
// exact expressions, so they are bit-identical to them; backward vector steps
// group the products of t and bm differently and may differ in the last bits.
#pragma once
#include "algo/pairhmm/PairHMMCells.h"
#include "algo/pairhmm/PairHMMEngines.h"

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pairhmm {

namespace {

using phmm_cells::basesMatch;

// Base comparisons run on 128-bit byte vectors in every kind (AVX without
// AVX2 has no wider byte operations). A row's base, and whether it is 'N'
// (which matches every lane):
struct RowBase {
  __m128i base;
  __m128i all;
};

inline RowBase rowBaseOf(char b) {
  return {_mm_set1_epi8(b), _mm_set1_epi8(b == 'N' ? static_cast<char>(-1) : 0)};
}

// Byte k of the result is 0xFF when base byte k of `p` matches the row base;
// only bytes 0..n-1 are read.
template <int n>
inline __m128i byteMatches(const char* p, const RowBase& row) {
  __m128i bytes;
  if constexpr (n == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    bytes = _mm_cvtsi32_si128(v);
  } else if constexpr (n == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    bytes = _mm_cvtsi32_si128(static_cast<int>(v));
  } else {
    uint64_t v;
    std::memcpy(&v, p, 8);
    bytes = _mm_cvtsi64_si128(static_cast<long long>(v));
  }
  __m128i eq = _mm_or_si128(_mm_cmpeq_epi8(bytes, row.base), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('N')));
  return _mm_or_si128(eq, row.all);
}

// Widening patterns: lane k of laneBytes bytes takes base byte first + k (or
// W - 1 - first - k).
struct BytePattern {
  char b[16];
};
constexpr BytePattern widenBytes(int W, int laneBytes, bool reversed, int first) {
  BytePattern p{};
  for (int i = 0; i < 16; ++i) {
    int lane = first + i / laneBytes;
    p.b[i] = static_cast<char>(reversed ? W - 1 - lane : lane);
  }
  return p;
}
template <int W, int laneBytes, bool reversed, int first = 0>
inline __m128i widenPattern() {
  static constexpr BytePattern p = widenBytes(W, laneBytes, reversed, first);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.b));
}

// Hides a lane mask from the optimiser, which would otherwise turn a blend of
// two loads into a branch per lane (mispredicted at every other base).
template <class M>
inline M opaque(M mask) {
  __asm__("" : "+x"(mask));
  return mask;
}

// The cells and per-position values of an RH engine, as its compute sees them.
template <typename T>
struct RHView {
  T *fm, *fx, *fy, *bm, *bx, *by;
  const T *matchPrior, *mismatchPrior, *transitions;
  std::size_t rowLen;
  T z;
};

template <typename T>
struct HRView {
  T *fm, *fx, *fy, *bm, *by;
  const T *matchPrior, *mismatchPrior, *mm, *im, *mi, *ii, *md, *dd;
  std::size_t rowLen;
  T z;
};

// Runs rows 0..rows-1 of a pass K at a time as a wavefront: row q of a group
// does its step s while row q-1 does step s+1, so the K recurrences, each
// waiting on a multiply and an add per cell, overlap. A row's step s reads
// only what the row before it wrote in steps up to s (and `finish`, its
// single-cell remainder, only what that row's finish wrote), so every cell
// gets the value a row-by-row walk gives it.
template <int K, class Row, class Make>
inline void wavefront(int rows, int steps, Make make) {
  for (int base = 0; base < rows; base += K) {
    const int k = rows - base < K ? rows - base : K;
    Row row[K];
    for (int q = 0; q < k; ++q) make(row[q], base + q);
    for (int t = 0; t < steps + k; ++t) {
      for (int q = 0; q < k; ++q) {
        const int s = t - q;
        if (s >= 0 && s < steps)
          row[q].step(s);
        else if (s == steps)
          row[q].finish();
      }
    }
  }
}

constexpr int kWavefront = 8;

// RH forward, read row i: columns d+1..e, vector steps from d+1 upward.
// Cells of the row before are loaded where that row stored them (a load
// across two stores would wait for both to reach the cache) and slid one
// column up with the step before's vector.
template <class V, typename T>
struct RhForwardRow {
  using VV = typename V::V;
  static constexpr int W = V::W;
  const char* hap;
  T* fx;
  T *fmCur, *fyCur;
  const T *fmPrev, *fyPrev;
  T mm, im, mi, ii, md, dd, mp, xp;
  char rb;
  typename V::Mask row;
  int d, e, steps;
  VV fmPrevLast, fyPrevLast, fmCurLast;  // the vectors of the step before; lane W-1 is column j-1
  T y;                                   // fy(i, j-1)

  void start() {
    fmPrevLast = V::set1(fmPrev[d]);
    fyPrevLast = V::set1(fyPrev[d]);
    fmCurLast = V::set1(fmCur[d]);
    y = fyCur[d];
  }
  void step(int s) {
    const int j = d + 1 + s * W;
    const VV fmAt = V::load(fmPrev + j), fyAt = V::load(fyPrev + j);
    const VV fmP = V::slideUp(fmPrevLast, fmAt), fyP = V::slideUp(fyPrevLast, fyAt);
    fmPrevLast = fmAt;
    fyPrevLast = fyAt;
    const VV fxOld = V::load(fx + j - 1);
    const VV em = V::select(V::matchNatural(hap + j - 1, row), V::set1(mp), V::set1(xp));
    const VV fmNew = V::mul(em, V::add(V::mul(fmP, V::set1(mm)), V::mul(V::set1(im), V::add(fyP, fxOld))));
    V::store(fmCur + j, fmNew);
    V::store(fx + j - 1, V::add(V::mul(fxOld, V::set1(ii)), V::mul(fmP, V::set1(mi))));
    alignas(32) T prod[W];
    V::store(prod, V::mul(V::set1(md), V::slideUp(fmCurLast, fmNew)));
    fmCurLast = fmNew;
    T ys[W];
    T v = y;
#pragma GCC unroll 8
    for (int q = 0; q < W; ++q) {
      v = (v * dd) + prod[q];
      ys[q] = v;
    }
    y = v;
    V::store(fyCur + j, V::fromArray(ys));
  }
  void finish() {
    for (int j = d + 1 + steps * W; j <= e; ++j) {
      const T em = basesMatch(rb, hap[j - 1]) ? mp : xp;
      const T fxOld = fx[j - 1];
      fmCur[j] = em * ((fmPrev[j - 1] * mm) + (im * (fyPrev[j - 1] + fxOld)));
      fx[j - 1] = (fxOld * ii) + (fmPrev[j - 1] * mi);
      fyCur[j] = (fyCur[j - 1] * dd) + (md * fmCur[j - 1]);
    }
  }
};

template <class V, typename T>
void rhForward(const RHView<T>& m, int R, const char* r, const char* hap, int d, int e) {
  if (e <= d) return;
  for (int j = d; j < e; ++j) m.fx[j] = 0;
  const std::size_t w = m.rowLen;
  const int steps = (e - d) / V::W;
  wavefront<kWavefront, RhForwardRow<V, T>>(R, steps, [&](RhForwardRow<V, T>& row, int q) {
    const int i = q + 1, k = i - 1;
    const T* t = m.transitions + 6 * static_cast<std::size_t>(k);
    row.hap = hap;
    row.fx = m.fx;
    row.fmCur = m.fm + static_cast<std::size_t>(i) * w;
    row.fyCur = m.fy + static_cast<std::size_t>(i) * w;
    row.fmPrev = row.fmCur - w;
    row.fyPrev = row.fyCur - w;
    row.mm = t[0], row.im = t[1], row.mi = t[2], row.ii = t[3], row.md = t[4], row.dd = t[5];
    row.mp = m.matchPrior[k], row.xp = m.mismatchPrior[k];
    row.rb = r[k];
    row.row = V::rowBase(r[k]);
    row.d = d, row.e = e, row.steps = steps;
    row.start();
    __builtin_prefetch(row.fmPrev + d);
    __builtin_prefetch(row.fyPrev + d);
    __builtin_prefetch(row.fmCur + d);
    __builtin_prefetch(row.fyCur + d);
  });
}

// RH backward, read row i >= 1: distances s+1..n, vector steps from s+1 upward.
template <class V, typename T>
struct RhBackwardRow {
  using VV = typename V::V;
  static constexpr int W = V::W;
  const char* hap;
  T* bx;
  T *bmRow, *byRow;
  const T* bmPrev;
  T mm, im, mi, ii, md, dd, mp, xp;
  char rb;
  typename V::Mask row;
  int H, s, n, steps;
  VV bmPrevLast;  // lane W-1: bm of the row before at distance l-1
  T y;            // by of this row at distance l-1

  void start() {
    bmPrevLast = V::set1(bmPrev[s]);
    y = byRow[s];
  }
  void step(int k) {
    const int l = s + 1 + k * W;
    const VV bmAt = V::load(bmPrev + l);
    const VV bmP = V::slideUp(bmPrevLast, bmAt);
    bmPrevLast = bmAt;
    const VV em = V::select(V::matchReversed(hap + (H - l - W + 1), row), V::set1(mp), V::set1(xp));
    const VV tt = V::mul(V::mul(bmP, V::set1(im)), em);
    const VV bxOld = V::load(bx + l);
    alignas(32) T tv[W];
    T ys[W], shifted[W];  // by of this and of the next smaller distance, lane by lane
    V::store(tv, tt);
    T v = y;
#pragma GCC unroll 8
    for (int q = 0; q < W; ++q) {
      shifted[q] = v;
      v = tv[q] + (v * dd);
      ys[q] = v;
    }
    y = v;
    V::store(byRow + l, V::fromArray(ys));
    V::store(bmRow + l, V::add(V::add(V::mul(V::set1(mi), bxOld), V::mul(V::set1(md), V::fromArray(shifted))),
                               V::mul(V::mul(bmP, V::set1(mm)), em)));
    V::store(bx + l, V::add(V::mul(bxOld, V::set1(ii)), tt));
  }
  void finish() {
    for (int l = s + 1 + steps * W; l <= n; ++l) {
      const T em = basesMatch(rb, hap[H - l]) ? mp : xp;
      const T tt = (em * bmPrev[l - 1]) * im;
      bmRow[l] = (((bmPrev[l - 1] * em) * mm) + (mi * bx[l])) + (md * byRow[l - 1]);
      bx[l] = (bx[l] * ii) + tt;
      byRow[l] = tt + (byRow[l - 1] * dd);
    }
  }
};

// RH backward: read rows R-1..1 over distances s+1..n from the haplotype end
// (after distance 0 when s is 0), then the start weights of row 0.
template <class V, typename T>
void rhBackward(const RHView<T>& m, int R, const char* r, int H, const char* hap, int s, int n) {
  constexpr int W = V::W;
  if (s != 0 && n <= s) return;
  const std::size_t w = m.rowLen;
  if (s == 0) m.bx[0] = m.z;
  for (int l = s + 1; l <= n; ++l) m.bx[l] = m.z;
  const int steps = n > s ? (n - s) / W : 0;
  wavefront<kWavefront, RhBackwardRow<V, T>>(R - 1, steps, [&](RhBackwardRow<V, T>& row, int q) {
    const int i = R - 1 - q;
    const std::size_t b = static_cast<std::size_t>(R - i);
    const T* t = m.transitions + 6 * static_cast<std::size_t>(i);
    row.hap = hap;
    row.bx = m.bx;
    row.bmRow = m.bm + b * w;
    row.byRow = m.by + b * w;
    row.bmPrev = row.bmRow - w;
    row.mm = t[0], row.im = t[1], row.mi = t[2], row.ii = t[3], row.md = t[-2], row.dd = t[-1];
    row.mp = m.matchPrior[i], row.xp = m.mismatchPrior[i];
    row.rb = r[i];
    row.row = V::rowBase(r[i]);
    row.H = H, row.s = s, row.n = n, row.steps = steps;
    __builtin_prefetch(row.bmPrev + s);
    __builtin_prefetch(row.bmRow + s);
    __builtin_prefetch(row.byRow - w + s);
    __builtin_prefetch(row.byRow + s);
    if (s == 0) {
      // Distance 0, the last column: the insertions that end the read.
      row.bmRow[0] = row.mi * m.bx[0];
      m.bx[0] = m.bx[0] * row.ii;
      row.byRow[0] = 0;
    }
    row.start();
  });
  // Row 0: only the weights of starting before each column are needed.
  const T* t = m.transitions;
  const T im = t[1], mi = t[2], ii = t[3], mp = m.matchPrior[0], xp = m.mismatchPrior[0];
  const char rb = r[0];
  T* bmRow = m.bm + static_cast<std::size_t>(R) * w;
  T* byRow = m.by + static_cast<std::size_t>(R) * w;
  const T* bmPrev = bmRow - w;
  if (s == 0) {
    bmRow[0] = mi * m.bx[0];
    m.bx[0] = m.bx[0] * ii;
    byRow[0] = 0;
  }
  const typename V::Mask row = V::rowBase(rb);
  int l = s + 1;
  for (; l + W - 1 <= n; l += W) {
    const typename V::V em = V::select(V::matchReversed(hap + (H - l - W + 1), row), V::set1(mp), V::set1(xp));
    V::store(byRow + l, V::mul(V::mul(V::load(bmPrev + l - 1), V::set1(im)), em));
  }
  for (; l <= n; ++l) {
    const T em = basesMatch(rb, hap[H - l]) ? mp : xp;
    byRow[l] = (em * bmPrev[l - 1]) * im;
  }
}

// HR forward, haplotype row j: read indexes 0..R-1, vector steps from 0 upward;
// c carries fx(k, j-1) along the read.
template <class V, typename T>
struct HrForwardRow {
  using VV = typename V::V;
  static constexpr int W = V::W;
  const HRView<T>* m;
  const char* r;
  T *fmRow, *fyRow;
  const T *fmPrev, *fyPrev;
  T* fxEnd;
  typename V::Mask row;
  char hb;
  int R, steps;
  T c;

  void start() { c = 0; }
  void step(int s) {
    const HRView<T>& v = *m;
    const int k = s * W;
    // Unlike the RH rows, plain loads across two of the row before's stores
    // measure faster here than sliding one lane in.
    const VV fmP1 = V::load(fmPrev + k + 1), fyP1 = V::load(fyPrev + k + 1);
    const VV fmP = V::load(fmPrev + k), fyP = V::load(fyPrev + k);
    alignas(32) T prod[W];
    T fxs[W];
    V::store(prod, V::mul(V::load(v.mi + k), fmP));
    T x = c;
#pragma GCC unroll 8
    for (int q = 0; q < W; ++q) {
      fxs[q] = x;
      x = (x * v.ii[k + q]) + prod[q];
    }
    c = x;
    const VV em = V::select(V::matchNatural(r + k, row), V::load(v.matchPrior + k), V::load(v.mismatchPrior + k));
    V::store(fmRow + k + 1, V::mul(em, V::add(V::mul(fmP, V::load(v.mm + k)),
                                              V::mul(V::load(v.im + k), V::add(fyP, V::fromArray(fxs))))));
    V::store(fyRow + k + 1, V::add(V::mul(fyP1, V::load(v.dd + k)), V::mul(V::load(v.md + k), fmP1)));
  }
  void finish() {
    const HRView<T>& v = *m;
    T x = c;
    for (int k = steps * W; k < R; ++k) {
      const T em = basesMatch(r[k], hb) ? v.matchPrior[k] : v.mismatchPrior[k];
      fmRow[k + 1] = em * ((fmPrev[k] * v.mm[k]) + (v.im[k] * (fyPrev[k] + x)));
      fyRow[k + 1] = (fyPrev[k + 1] * v.dd[k]) + (v.md[k] * fmPrev[k + 1]);
      x = (x * v.ii[k]) + (fmPrev[k] * v.mi[k]);
    }
    *fxEnd = x;
  }
};

template <class V, typename T>
void hrForward(const HRView<T>& m, int R, const char* r, const char* hap, int d, int e) {
  if (e <= d) return;
  const std::size_t w = m.rowLen;
  const int steps = R / V::W;
  wavefront<kWavefront, HrForwardRow<V, T>>(e - d, steps, [&](HrForwardRow<V, T>& row, int q) {
    const int j = d + 1 + q;
    row.m = &m;
    row.r = r;
    row.fmRow = m.fm + static_cast<std::size_t>(j) * w;
    row.fyRow = m.fy + static_cast<std::size_t>(j) * w;
    row.fmPrev = row.fmRow - w;
    row.fyPrev = row.fyRow - w;
    row.fxEnd = m.fx + (j - 1);
    row.hb = hap[j - 1];
    row.row = V::rowBase(hap[j - 1]);
    row.R = R, row.steps = steps;
    row.start();
  });
}

// HR backward, haplotype row at distance g: read indexes R-1 down to 1 in
// vector steps from the top and single cells below them, then index 0; c
// carries bx(i+1, j) from the clip end.
template <class V, typename T>
struct HrBackwardRow {
  using VV = typename V::V;
  static constexpr int W = V::W;
  const HRView<T>* m;
  const char* r;
  T *bmRow, *byRow;
  const T *bmPrev, *byPrev;
  typename V::Mask row;
  char hb;
  int R, steps;
  T c;

  void start() { c = m->z; }
  void step(int s) {
    const HRView<T>& v = *m;
    const int p = R - (s + 1) * W;
    const VV bmP = V::load(bmPrev + p + 1);
    const VV em = V::select(V::matchNatural(r + p, row), V::load(v.matchPrior + p), V::load(v.mismatchPrior + p));
    const VV tt = V::mul(V::mul(bmP, V::load(v.im + p)), em);
    alignas(32) T tv[W];
    T bxs[W];
    V::store(tv, tt);
    T x = c;
#pragma GCC unroll 8
    for (int q = W - 1; q >= 0; --q) {
      bxs[q] = x;
      x = (x * v.ii[p + q]) + tv[q];
    }
    c = x;
    const VV byP = V::load(byPrev + p);
    V::store(bmRow + p, V::add(V::add(V::mul(V::load(v.mi + p), V::fromArray(bxs)), V::mul(V::load(v.md + p - 1), byP)),
                               V::mul(V::mul(bmP, V::load(v.mm + p)), em)));
    V::store(byRow + p, V::add(tt, V::mul(byP, V::load(v.dd + p - 1))));
  }
  void finish() {
    const HRView<T>& v = *m;
    T x = c;
    for (int i = R - 1 - steps * W; i >= 1; --i) {
      const T em = basesMatch(r[i], hb) ? v.matchPrior[i] : v.mismatchPrior[i];
      const T t = (em * bmPrev[i + 1]) * v.im[i];
      bmRow[i] = (((bmPrev[i + 1] * em) * v.mm[i]) + (v.mi[i] * x)) + (v.md[i - 1] * byPrev[i]);
      byRow[i] = t + (byPrev[i] * v.dd[i - 1]);
      x = (x * v.ii[i]) + t;
    }
    const T em = basesMatch(r[0], hb) ? v.matchPrior[0] : v.mismatchPrior[0];
    byRow[0] = (em * bmPrev[1]) * v.im[0];
  }
};

template <class V, typename T>
void hrBackward(const HRView<T>& m, int R, const char* r, int H, const char* hap, int s, int n) {
  const std::size_t w = m.rowLen;
  if (s == 0) {
    // Distance 0, the last column: the insertions that end the read.
    T c = m.z;
    for (int i = R - 1; i >= 0; --i) {
      m.bm[i] = m.mi[i] * c;
      c = c * m.ii[i];
      m.by[i] = 0;
    }
  }
  if (n <= s) return;
  const int steps = (R - 1) / V::W;
  wavefront<kWavefront, HrBackwardRow<V, T>>(n - s, steps, [&](HrBackwardRow<V, T>& row, int q) {
    const int g = s + 1 + q;
    row.m = &m;
    row.r = r;
    row.bmRow = m.bm + static_cast<std::size_t>(g) * w;
    row.byRow = m.by + static_cast<std::size_t>(g) * w;
    row.bmPrev = row.bmRow - w;
    row.byPrev = row.byRow - w;
    row.hb = hap[H - g];
    row.row = V::rowBase(hap[H - g]);
    row.R = R, row.steps = steps;
    row.start();
  });
}
}  // namespace

template <typename T>
template <class V>
double EngineRH<T>::computeVector(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  if (!this->fits(readLen, hapLen)) return std::numeric_limits<double>::quiet_NaN();
  const auto cols = this->planColumns(hapLen, hap);
  const RHView<T> m{fm, fx, fy, bm, bx, by, matchPrior, mismatchPrior, transitions, rowLen, this->scale()};
  rhForward<V>(m, readLen, r, hap, cols.d, cols.e);
  rhBackward<V>(m, readLen, r, hapLen, hap, cols.s, cols.n);
  return finish(readLen, hapLen, cols, debug);
}

template <typename T>
template <class V>
double EngineHR<T>::computeVector(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  if (!this->fits(readLen, hapLen)) return std::numeric_limits<double>::quiet_NaN();
  const auto cols = this->planColumns(hapLen, hap);
  const HRView<T> m{fm, fx, fy, bm, by, matchPrior, mismatchPrior, matchToMatch, indelToMatch, matchToInsertion,
                    insertionToInsertion, matchToDeletion, deletionToDeletion, rowLen, this->scale()};
  hrForward<V>(m, readLen, r, hap, cols.d, cols.e);
  hrBackward<V>(m, readLen, r, hapLen, hap, cols.s, cols.n);
  return finish(readLen, hapLen, cols, debug);
}

}  // namespace pairhmm
