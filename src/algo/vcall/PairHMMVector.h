// PairHMMVector.h (private to EngineSSE.cpp and EngineAVX.cpp): the row loops
// of the vector engines over an instruction set's traits V, which give the
// lane width W, unaligned loads and stores, arithmetic, and the emission mask
// of W bases against one base. Everything has internal linkage: each unit
// compiles its own copy for its instruction set.
//
// A vector holds W neighbouring cells of one stored row. Each pass has one
// recurrence along the row (RH forward fy, RH backward by, HR forward fx, HR
// backward bx); a vector step runs it lane by lane through a small array and
// does everything else lane-parallel. Forward cells use the scalar engines'
// exact expressions, so they are bit-identical to them; backward vector steps
// group the products of t and bm differently and may differ in the last bits.
#pragma once
#include "algo/vcall/PairHMMCells.h"

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// RH forward: read rows 1..R over columns d+1..e.
template <class V, typename T>
void rhForward(const RHView<T>& m, int R, const char* r, const char* hap, int d, int e) {
  constexpr int W = V::W;
  if (e <= d) return;
  for (int j = d; j < e; ++j) m.fx[j] = 0;
  const std::size_t w = m.rowLen;
  for (int i = 1; i <= R; ++i) {
    const int k = i - 1;
    const T* t = m.transitions + 6 * static_cast<std::size_t>(k);
    const T mm = t[0], im = t[1], mi = t[2], ii = t[3], md = t[4], dd = t[5];
    const T mp = m.matchPrior[k], xp = m.mismatchPrior[k];
    const char rb = r[k];
    T* fmCur = m.fm + i * w;
    const T* fmPrev = fmCur - w;
    T* fyCur = m.fy + i * w;
    const T* fyPrev = fyCur - w;
    __builtin_prefetch(fmPrev + d);
    __builtin_prefetch(fyPrev + d);
    __builtin_prefetch(fmCur + d);
    __builtin_prefetch(fyCur + d);
    __builtin_prefetch(m.fx + d);
    const typename V::V vmm = V::set1(mm), vim = V::set1(im), vmi = V::set1(mi), vii = V::set1(ii);
    const typename V::V vmp = V::set1(mp), vxp = V::set1(xp);
    const typename V::Mask row = V::rowBase(rb);
    int j = d + 1;
    for (; j + W - 1 <= e; j += W) {
      const typename V::V fmP = V::load(fmPrev + j - 1);
      const typename V::V fxOld = V::load(m.fx + j - 1);
      const typename V::V em = V::select(V::matchNatural(hap + j - 1, row), vmp, vxp);
      V::store(fmCur + j, V::mul(em, V::add(V::mul(fmP, vmm), V::mul(vim, V::add(V::load(fyPrev + j - 1), fxOld)))));
      V::store(m.fx + j - 1, V::add(V::mul(fxOld, vii), V::mul(fmP, vmi)));
      alignas(32) T prod[W];
      V::store(prod, V::mul(V::set1(md), V::load(fmCur + j - 1)));
      T y = fyCur[j - 1];
      for (int q = 0; q < W; ++q) {
        y = (y * dd) + prod[q];
        fyCur[j + q] = y;
      }
    }
    for (; j <= e; ++j) {
      const T em = basesMatch(rb, hap[j - 1]) ? mp : xp;
      const T fxOld = m.fx[j - 1];
      fmCur[j] = em * ((fmPrev[j - 1] * mm) + (im * (fyPrev[j - 1] + fxOld)));
      m.fx[j - 1] = (fxOld * ii) + (fmPrev[j - 1] * mi);
      fyCur[j] = (fyCur[j - 1] * dd) + (md * fmCur[j - 1]);
    }
  }
}

template <typename T>
const T* byPrev(const T* byRow, std::size_t w) { return byRow - w; }

// RH backward: read rows R-1..0 over distances s+1..n from the haplotype end,
// after distance 0 when s is 0.
template <class V, typename T>
void rhBackward(const RHView<T>& m, int R, const char* r, int H, const char* hap, int s, int n) {
  constexpr int W = V::W;
  if (s != 0 && n <= s) return;
  const std::size_t w = m.rowLen;
  if (s == 0) m.bx[0] = m.z;
  for (int l = s + 1; l <= n; ++l) m.bx[l] = m.z;
  for (int i = R - 1; i >= 0; --i) {
    const std::size_t b = static_cast<std::size_t>(R - i);
    const T* t = m.transitions + 6 * static_cast<std::size_t>(i);
    const T mm = t[0], im = t[1], mi = t[2], ii = t[3];
    const T mp = m.matchPrior[i], xp = m.mismatchPrior[i];
    const char rb = r[i];
    T* bmRow = m.bm + b * w;
    const T* bmPrev = bmRow - w;
    T* byRow = m.by + b * w;
    __builtin_prefetch(bmPrev + s);
    __builtin_prefetch(bmRow + s);
    __builtin_prefetch(byPrev(byRow, w) + s);
    __builtin_prefetch(byRow + s);
    __builtin_prefetch(m.bx + s);
    if (s == 0) {
      bmRow[0] = mi * m.bx[0];
      m.bx[0] = m.bx[0] * ii;
      byRow[0] = 0;
    }
    const typename V::V vim = V::set1(im), vmp = V::set1(mp), vxp = V::set1(xp);
    const typename V::Mask row = V::rowBase(rb);
    int l = s + 1;
    if (i == 0) {
      for (; l + W - 1 <= n; l += W) {
        const typename V::V em = V::select(V::matchReversed(hap + (H - l - W + 1), row), vmp, vxp);
        V::store(byRow + l, V::mul(V::mul(V::load(bmPrev + l - 1), vim), em));
      }
      for (; l <= n; ++l) {
        const T em = basesMatch(rb, hap[H - l]) ? mp : xp;
        byRow[l] = (em * bmPrev[l - 1]) * im;
      }
      break;
    }
    const T md = t[-2], dd = t[-1];
    const typename V::V vmm = V::set1(mm), vmi = V::set1(mi), vii = V::set1(ii), vmd = V::set1(md);
    for (; l + W - 1 <= n; l += W) {
      const typename V::V bmP = V::load(bmPrev + l - 1);
      const typename V::V em = V::select(V::matchReversed(hap + (H - l - W + 1), row), vmp, vxp);
      const typename V::V tt = V::mul(V::mul(bmP, vim), em);
      const typename V::V bxOld = V::load(m.bx + l);
      alignas(32) T tv[W];
      V::store(tv, tt);
      T y = byRow[l - 1];
      for (int q = 0; q < W; ++q) {
        y = tv[q] + (y * dd);
        byRow[l + q] = y;
      }
      const typename V::V bmNew =
          V::add(V::add(V::mul(vmi, bxOld), V::mul(vmd, V::load(byRow + l - 1))), V::mul(V::mul(bmP, vmm), em));
      V::store(bmRow + l, bmNew);
      V::store(m.bx + l, V::add(V::mul(bxOld, vii), tt));
    }
    for (; l <= n; ++l) {
      const T em = basesMatch(rb, hap[H - l]) ? mp : xp;
      const T tt = (em * bmPrev[l - 1]) * im;
      bmRow[l] = (((bmPrev[l - 1] * em) * mm) + (mi * m.bx[l])) + (md * byRow[l - 1]);
      m.bx[l] = (m.bx[l] * ii) + tt;
      byRow[l] = tt + (byRow[l - 1] * dd);
    }
  }
}

// HR forward: haplotype rows d+1..e along the read.
template <class V, typename T>
void hrForward(const HRView<T>& m, int R, const char* r, const char* hap, int d, int e) {
  constexpr int W = V::W;
  const std::size_t w = m.rowLen;
  for (int j = d + 1; j <= e; ++j) {
    T* fmRow = m.fm + static_cast<std::size_t>(j) * w;
    T* fyRow = m.fy + static_cast<std::size_t>(j) * w;
    const T* fmPrev = fmRow - w;
    const T* fyPrev = fyRow - w;
    const char hb = hap[j - 1];
    const typename V::Mask row = V::rowBase(hb);
    T c = 0;
    int k = 0;
    for (; k + W <= R; k += W) {
      const typename V::V fmP = V::load(fmPrev + k);
      alignas(32) T prod[W];
      alignas(32) T fxs[W];
      V::store(prod, V::mul(V::load(m.mi + k), fmP));
      for (int q = 0; q < W; ++q) {
        fxs[q] = c;
        c = (c * m.ii[k + q]) + prod[q];
      }
      const typename V::V em = V::select(V::matchNatural(r + k, row), V::load(m.matchPrior + k),
                                         V::load(m.mismatchPrior + k));
      V::store(fmRow + k + 1,
               V::mul(em, V::add(V::mul(fmP, V::load(m.mm + k)),
                                 V::mul(V::load(m.im + k), V::add(V::load(fyPrev + k), V::load(fxs))))));
      V::store(fyRow + k + 1, V::add(V::mul(V::load(fyPrev + k + 1), V::load(m.dd + k)),
                                     V::mul(V::load(m.md + k), V::load(fmPrev + k + 1))));
    }
    for (; k < R; ++k) {
      const T em = basesMatch(r[k], hb) ? m.matchPrior[k] : m.mismatchPrior[k];
      fmRow[k + 1] = em * ((fmPrev[k] * m.mm[k]) + (m.im[k] * (fyPrev[k] + c)));
      fyRow[k + 1] = (fyPrev[k + 1] * m.dd[k]) + (m.md[k] * fmPrev[k + 1]);
      c = (c * m.ii[k]) + (fmPrev[k] * m.mi[k]);
    }
    m.fx[j - 1] = c;
  }
}

// HR backward: distance 0 (the last column) when s is 0, then rows s+1..n,
// each from the clip end: vector steps from the top down to read index 1,
// single cells below them, and read index 0 on its own.
template <class V, typename T>
void hrBackward(const HRView<T>& m, int R, const char* r, int H, const char* hap, int s, int n) {
  constexpr int W = V::W;
  const std::size_t w = m.rowLen;
  if (s == 0) {
    T c = m.z;
    for (int i = R - 1; i >= 0; --i) {
      m.bm[i] = m.mi[i] * c;
      c = c * m.ii[i];
      m.by[i] = 0;
    }
  }
  for (int g = s + 1; g <= n; ++g) {
    T* bmRow = m.bm + static_cast<std::size_t>(g) * w;
    T* byRow = m.by + static_cast<std::size_t>(g) * w;
    const T* bmPrev = bmRow - w;
    const T* byPrev = byRow - w;
    const char hb = hap[H - g];
    const typename V::Mask row = V::rowBase(hb);
    T c = m.z;
    int p = R - W;
    for (; p >= 1; p -= W) {
      const typename V::V bmP = V::load(bmPrev + p + 1);
      const typename V::V em = V::select(V::matchNatural(r + p, row), V::load(m.matchPrior + p),
                                         V::load(m.mismatchPrior + p));
      const typename V::V tt = V::mul(V::mul(bmP, V::load(m.im + p)), em);
      alignas(32) T tv[W];
      alignas(32) T bxs[W];
      V::store(tv, tt);
      for (int q = W - 1; q >= 0; --q) {
        bxs[q] = c;
        c = (c * m.ii[p + q]) + tv[q];
      }
      const typename V::V byP = V::load(byPrev + p);
      V::store(bmRow + p, V::add(V::add(V::mul(V::load(m.mi + p), V::load(bxs)), V::mul(V::load(m.md + p - 1), byP)),
                                 V::mul(V::mul(bmP, V::load(m.mm + p)), em)));
      V::store(byRow + p, V::add(tt, V::mul(byP, V::load(m.dd + p - 1))));
    }
    for (int i = p + W - 1; i >= 1; --i) {
      const T em = basesMatch(r[i], hb) ? m.matchPrior[i] : m.mismatchPrior[i];
      const T t = (em * bmPrev[i + 1]) * m.im[i];
      bmRow[i] = (((bmPrev[i + 1] * em) * m.mm[i]) + (m.mi[i] * c)) + (m.md[i - 1] * byPrev[i]);
      byRow[i] = t + (byPrev[i] * m.dd[i - 1]);
      c = (c * m.ii[i]) + t;
    }
    const T em = basesMatch(r[0], hb) ? m.matchPrior[0] : m.mismatchPrior[0];
    byRow[0] = (em * bmPrev[1]) * m.im[0];
  }
}

}  // namespace
