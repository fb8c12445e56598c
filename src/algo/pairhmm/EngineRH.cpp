// EngineRH.cpp: the read-major scalar engines. Matrix rows are read positions;
// the forward pass walks rows 1..R over the new columns, the backward pass rows
// R-1..0 over the new distances from the haplotype end.
#include "algo/pairhmm/PairHMMEngines.h"

#include "algo/pairhmm/PairHMMCells.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace pairhmm {

using phmm_cells::basesMatch;

// Computes the same forward and backward recurrences as a haplotype-major engine, but with one
// matrix row per read position, so the haplotype is walked in the inner loop. init sets the
// borders once, setReadBase stores a position's priors and transitions, and compute fills the new
// columns of both passes before finish adds up the paths. Columns outside the new ranges keep
// their values from earlier calls, which is why setReadBase clears prevHap when a new read begins
// at position 0. The insertion states fx and bx are updated in place as single rows.
template <typename T>
EngineRH<T>::EngineRH() = default;

template <typename T>
void EngineRH<T>::init(int maxReadLen, int maxHapLen, int scratchBytes) {
  PairHMM::Engine::init(maxReadLen, maxHapLen, scratchBytes);
  const std::size_t k = phmm_cells::cellCount(maxReadLen, maxHapLen);
  const std::size_t rmax = static_cast<std::size_t>(maxReadLen);
  fm = this->allocateCells(6 * k + 8 * rmax);
  fx = fm + k;
  fy = fx + k;
  bm = fy + k;
  bx = bm + k;
  by = bx + k;
  matchPrior = by + k;
  mismatchPrior = matchPrior + rmax;
  transitions = mismatchPrior + rmax;
  rowLen = static_cast<std::size_t>(maxHapLen) + 1;

  const T z = this->scale();
  for (std::size_t j = 0; j < rowLen; ++j) {
    fm[j] = 0;
    fx[j] = 0;
    // Row 0 stands before the first read base: z in every column lets the read start anywhere
    // along the haplotype.
    fy[j] = z;
    bm[j] = z;  // backward row 0 is read position R, whatever R is
    bx[j] = z;
    by[j] = 0;
  }
  for (std::size_t i = 1; i <= rmax; ++i) {
    std::size_t c = i * rowLen;
    // Column 0 has no haplotype base behind it, so no read base can have matched there.
    fm[c] = fy[c] = fx[c] = 0;
    bm[c] = bx[c] = by[c] = 0;
  }
}

template <typename T>
void EngineRH<T>::setReadBase(int readLen, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                              uint8_t gapContinuation) {
  if (i < 0 || i >= this->maxReadLen || !fm) return;
  if (i == 0) this->prevHap = nullptr;
  phmm_cells::PositionValues<T> v(baseQual & 127, insQual & 127, delQual & 127, gapContinuation & 127);
  matchPrior[i] = v.matchPrior;
  mismatchPrior[i] = v.mismatchPrior;
  // Six transitions lie side by side per position, in the order mm, im, mi, ii, md, dd; compute
  // unpacks them by these indexes.
  T* t = transitions + 6 * static_cast<std::size_t>(i);
  t[0] = v.mm;
  t[1] = v.im;
  t[2] = v.mi;
  t[3] = v.ii;
  t[4] = v.md;
  t[5] = v.dd;
}

template <typename T>
double EngineRH<T>::compute(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  if (!this->fits(readLen, hapLen)) return std::numeric_limits<double>::quiet_NaN();
  const auto cols = this->planColumns(hapLen, hap);
  const int R = readLen, H = hapLen, d = cols.d, s = cols.s, e = cols.e, n = cols.n;
  const std::size_t w = rowLen;

  // Forward columns d+1..e. The fx row holds fx(i-1, .) when row i starts and
  // is moved on to fx(i, j-1) while column j is computed.
  if (e > d) {
    // Only the entries the new columns use are cleared. Those below d still hold fx(R, .) from an
    // earlier call, and finish adds them.
    for (int j = d; j < e; ++j) fx[j] = 0;
    for (int i = 1; i <= R; ++i) {
      const int k = i - 1;
      const T* t = transitions + 6 * static_cast<std::size_t>(k);
      const T mm = t[0], im = t[1], mi = t[2], ii = t[3], md = t[4], dd = t[5];
      const T mp = matchPrior[k], xp = mismatchPrior[k];
      const char rb = r[k];
      T* fmCur = fm + i * w;
      const T* fmPrev = fmCur - w;
      T* fyCur = fy + i * w;
      const T* fyPrev = fyCur - w;
      for (int j = d + 1; j <= e; ++j) {
        const T em = basesMatch(rb, hap[j - 1]) ? mp : xp;
        // Saved before the update two lines down, because the match needs the insertion state of
        // the previous read row.
        const T fxOld = fx[j - 1];
        fmCur[j] = em * ((fmPrev[j - 1] * mm) + (im * (fyPrev[j - 1] + fxOld)));
        fx[j - 1] = (fxOld * ii) + (fmPrev[j - 1] * mi);
        // Depends on the column to its left in the same row, so j must ascend; at j = d + 1 it
        // reads column d, kept from an earlier call.
        fyCur[j] = (fyCur[j - 1] * dd) + (md * fmCur[j - 1]);
      }
    }
  }

  // Backward distances s+1..n (and distance 0, the last column, when s is 0).
  // The bx row holds bx(i+1, .) when row i starts.
  if (s == 0 || n > s) {
    const T z = this->scale();
    if (s == 0) bx[0] = z;
    // Before the last base is taken, bx stands for the read's end, where each path has the value
    // z.
    for (int l = s + 1; l <= n; ++l) bx[l] = z;
    for (int i = R - 1; i >= 0; --i) {
      // Backward rows count from the read's end, so a new read length needs no border reset. With
      // R = 100, position 40 is stored in row 60.
      const std::size_t b = static_cast<std::size_t>(R - i);
      const T* t = transitions + 6 * static_cast<std::size_t>(i);
      const T mm = t[0], im = t[1], mi = t[2], ii = t[3];
      const T mp = matchPrior[i], xp = mismatchPrior[i];
      const char rb = r[i];
      T* bmRow = bm + b * w;
      const T* bmPrev = bmRow - w;
      T* byRow = by + b * w;
      if (s == 0) {
        // At distance 0 only insertions remain, so bm takes the running product of ii values, and
        // by stays 0 because a deletion must be followed by a match.
        bmRow[0] = mi * bx[0];
        bx[0] = bx[0] * ii;
        byRow[0] = 0;
      }
      // The read's start needs by alone, and stopping here also keeps t - 6 below from pointing
      // before the table.
      if (i == 0) {
        for (int l = s + 1; l <= n; ++l) {
          const T em = basesMatch(rb, hap[H - l]) ? mp : xp;
          byRow[l] = (em * bmPrev[l - 1]) * im;
        }
        break;
      }
      // The deletion transitions belong to the base already consumed, position i - 1, just as the
      // forward pass pairs md and dd with row i.
      const T* tp = t - 6;
      const T md = tp[4], dd = tp[5];
      for (int l = s + 1; l <= n; ++l) {
        // Distance l consumes hap[H - l]: with H = 10, l = 3 compares hap[7], which the forward
        // pass uses for column 8.
        const T em = basesMatch(rb, hap[H - l]) ? mp : xp;
        const T tt = (em * bmPrev[l - 1]) * im;
        bmRow[l] = (((bmPrev[l - 1] * em) * mm) + (mi * bx[l])) + (md * byRow[l - 1]);
        // bx[l] moves on to position i only after bmRow[l] has used its value for i + 1.
        bx[l] = (bx[l] * ii) + tt;
        byRow[l] = tt + (byRow[l - 1] * dd);
      }
    }
  }
  return finish(R, H, cols, debug);
}

template <typename T>
double EngineRH<T>::finish(int R, int H, const typename PairHMMEngineBase<T>::Columns& cols, bool debug) const {
  const std::size_t w = rowLen;
  const int e = cols.e, n = cols.n;
  const double z = static_cast<double>(this->scale());
  double sum = 0;
  const T* fmEnd = fm + static_cast<std::size_t>(R) * w;
  for (int j = 1; j <= e; ++j) {
    // Reads ending with a match in column j or an insertion after column j - 1. Insertions after
    // column e are left to the bm term below.
    const T term = fmEnd[j] + fx[j - 1];
    sum += static_cast<double>(term);
    if (debug) {
      std::fprintf(stderr, "fx[%d,%d] = %f\n", R, j - 1, static_cast<double>(fx[j - 1]));
      std::fprintf(stderr, "fm[%d,%d] = %f\n", R, j, static_cast<double>(fmEnd[j]));
    }
  }
  for (int i = R - 1; i >= 1; --i) {
    // The halves of one path meet here: i bases up to column e, and the other R - i bases over the
    // last n columns. A one-base read has no such split, and the loop does not run.
    const std::size_t f = static_cast<std::size_t>(i) * w + static_cast<std::size_t>(e);
    const std::size_t b = static_cast<std::size_t>(R - i) * w + static_cast<std::size_t>(n);
    sum += (static_cast<double>(bm[b]) / z) * static_cast<double>(fm[f]);
    sum += (static_cast<double>(by[b]) / z) * static_cast<double>(fy[f]);
    if (debug) {
      std::fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, e, static_cast<double>(fm[f]), R - i, n,
                   static_cast<double>(bm[b]));
      std::fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, e, static_cast<double>(fy[f]), R - i, n,
                   static_cast<double>(by[b]));
    }
  }
  const T* byStart = by + static_cast<std::size_t>(R) * w;
  // Row R of by holds the paths that place the entire read after column e.
  for (int l = 1; l <= n; ++l) {
    sum += static_cast<double>(byStart[l]);
    if (debug) std::fprintf(stderr, "by[%d,%d] = %f\n", R, l, static_cast<double>(byStart[l]));
  }
  if (debug) std::fprintf(stderr, "sum = %f\n", sum);
  // Scales by maxHapLen / H, as z is the same for every haplotype length, then removes the scale
  // in log10. A sum of 0 gives minus infinity.
  return std::log10(static_cast<double>(this->maxHapLen) * (sum / static_cast<double>(H))) -
         phmm_cells::Phred<T>::log10Scale;
}

template class EngineRH<float>;
template class EngineRH<double>;

}  // namespace pairhmm
