// EngineHR.cpp: the haplotype-major scalar engines. Matrix rows are haplotype
// positions; each row walks the read, carrying the insertion state (forward
// fx, backward bx) as a running value.
#include "algo/pairhmm/PairHMMEngines.h"

#include "algo/pairhmm/PairHMMCells.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace pairhmm {

using phmm_cells::basesMatch;

// Computes a read's log10 likelihood against a haplotype by running a forward pass from the
// haplotype's start and a backward pass from its end, and joining them in finish where they meet.
// init must come first, then setReadBase for the read's positions, beginning with 0, then compute
// for each haplotype. The matrices outlive a call: compute fills only the rows that planColumns
// reports as new and reads the others as earlier calls left them. Every path carries the start
// value z, which finish takes out again at the end.
template <typename T>
EngineHR<T>::EngineHR() = default;

template <typename T>
void EngineHR<T>::init(int maxReadLen, int maxHapLen, int scratchBytes) {
  PairHMM::Engine::init(maxReadLen, maxHapLen, scratchBytes);
  const std::size_t k = phmm_cells::cellCount(maxReadLen, maxHapLen);
  const std::size_t rmax = static_cast<std::size_t>(maxReadLen);
  // One block holds six matrices of k cells, then eight arrays with one value per read position;
  // the pointers below divide it in that order.
  fm = this->allocateCells(6 * k + 8 * rmax);
  fx = fm + k;
  fy = fx + k;
  bm = fy + k;
  bx = bm + k;
  by = bx + k;
  matchPrior = by + k;
  mismatchPrior = matchPrior + rmax;
  matchToMatch = mismatchPrior + rmax;
  indelToMatch = matchToMatch + rmax;
  matchToInsertion = indelToMatch + rmax;
  insertionToInsertion = matchToInsertion + rmax;
  matchToDeletion = insertionToInsertion + rmax;
  deletionToDeletion = matchToDeletion + rmax;
  rowLen = rmax + 1;

  const T z = this->scale();
  const std::size_t rows = static_cast<std::size_t>(maxHapLen) + 1;
  for (std::size_t j = 0; j < rows; ++j) {
    fm[j * rowLen] = 0;
    // z in column 0 of every row lets the read start at any haplotype position at the same cost.
    // Row 0 gets zeros in its other columns, since no read base can match before the first
    // haplotype base.
    fy[j * rowLen] = z;
    fx[j] = 0;
  }
  for (std::size_t i = 1; i <= rmax; ++i) fm[i] = fy[i] = 0;
}

template <typename T>
void EngineHR<T>::setReadBase(int readLen, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                              uint8_t gapContinuation) {
  if (i < 0 || i >= this->maxReadLen || !fm) return;
  if (i == 0) {
    this->prevHap = nullptr;
    // The backward end column is read position R, so it moves with the clip length.
    if (readLen >= 1 && readLen <= this->maxReadLen) {
      const T z = this->scale();
      const std::size_t rows = static_cast<std::size_t>(this->maxHapLen) + 1;
      for (std::size_t g = 0; g < rows; ++g) {
        // compute writes columns below R only, so column R must be set here. After a 100-base
        // read, column 80 holds computed values, while an 80-base read needs z there.
        std::size_t c = g * rowLen + static_cast<std::size_t>(readLen);
        bm[c] = bx[c] = z;
        by[c] = 0;
      }
    }
  }
  bm[i] = bx[i] = by[i] = 0;
  // The mask drops the top bit and does not clamp: a quality of 130 becomes 2.
  phmm_cells::PositionValues<T> v(baseQual & 127, insQual & 127, delQual & 127, gapContinuation & 127);
  matchPrior[i] = v.matchPrior;
  mismatchPrior[i] = v.mismatchPrior;
  matchToMatch[i] = v.mm;
  indelToMatch[i] = v.im;
  matchToInsertion[i] = v.mi;
  insertionToInsertion[i] = v.ii;
  matchToDeletion[i] = v.md;
  deletionToDeletion[i] = v.dd;
}

template <typename T>
double EngineHR<T>::compute(int readLen, const char* r, int hapLen, const char* hap, bool debug) {
  // NaN marks lengths that do not fit; no matrix is touched.
  if (!this->fits(readLen, hapLen)) return std::numeric_limits<double>::quiet_NaN();
  const auto cols = this->planColumns(hapLen, hap);
  const int R = readLen, H = hapLen, d = cols.d, s = cols.s, e = cols.e, n = cols.n;
  const std::size_t w = rowLen;
  const T *mm = matchToMatch, *im = indelToMatch, *mi = matchToInsertion, *ii = insertionToInsertion,
          *md = matchToDeletion, *dd = deletionToDeletion, *mp = matchPrior, *xp = mismatchPrior;

  // Forward rows d+1..e; c is fx(k, j-1) along the read.
  for (int j = d + 1; j <= e; ++j) {
    // Row d + 1 builds on row d, so rows up to d must still match this read and haplotype.
    T* fmRow = fm + static_cast<std::size_t>(j) * w;
    T* fyRow = fy + static_cast<std::size_t>(j) * w;
    const T* fmPrev = fmRow - w;
    const T* fyPrev = fyRow - w;
    const char hb = hap[j - 1];
    T c = 0;
    for (int k = 0; k < R; ++k) {
      const T em = basesMatch(r[k], hb) ? mp[k] : xp[k];
      fmRow[k + 1] = em * ((fmPrev[k] * mm[k]) + (im[k] * (fyPrev[k] + c)));
      fyRow[k + 1] = (fyPrev[k + 1] * dd[k]) + (md[k] * fmPrev[k + 1]);
      // Updated last: the match above needs the insertion state before base k, and this line moves
      // it past base k.
      c = (c * ii[k]) + (fmPrev[k] * mi[k]);
    }
    fx[j - 1] = c;
  }

  // Backward rows: distance 0 (the last column) when s is 0, then s+1..n;
  // c is bx(i+1, j) from the clip end.
  const T z = this->scale();
  // With no haplotype base left, the rest of the read can only be inserted: bm[R - 2] becomes mi[R
  // - 2] * ii[R - 1] * z.
  if (s == 0) {
    T c = z;
    for (int i = R - 1; i >= 0; --i) {
      bm[i] = mi[i] * c;
      c = c * ii[i];
      by[i] = 0;
    }
  }
  for (int g = s + 1; g <= n; ++g) {
    T* bmRow = bm + static_cast<std::size_t>(g) * w;
    T* byRow = by + static_cast<std::size_t>(g) * w;
    const T* bmPrev = bmRow - w;
    const T* byPrev = byRow - w;
    const char hb = hap[H - g];
    T c = z;
    for (int i = R - 1; i >= 1; --i) {
      const T em = basesMatch(r[i], hb) ? mp[i] : xp[i];
      // A match that closes a gap; it feeds both the deletion state and the running insertion
      // state, so it is computed once.
      const T t = (em * bmPrev[i + 1]) * im[i];
      bmRow[i] = (((bmPrev[i + 1] * em) * mm[i]) + (mi[i] * c)) + (md[i - 1] * byPrev[i]);
      byRow[i] = t + (byPrev[i] * dd[i - 1]);
      c = (c * ii[i]) + t;
    }
    // Position 0 is handled apart because md[i - 1] and dd[i - 1] do not exist there, and finish
    // needs only by in this column.
    const T em = basesMatch(r[0], hb) ? mp[0] : xp[0];
    byRow[0] = (em * bmPrev[1]) * im[0];
  }
  return finish(R, H, cols, debug);
}

template <typename T>
double EngineHR<T>::finish(int R, int H, const typename PairHMMEngineBase<T>::Columns& cols, bool debug) const {
  const std::size_t w = rowLen;
  const int e = cols.e, n = cols.n;
  const double z = static_cast<double>(this->scale());
  double sum = 0;
  for (int j = 1; j <= e; ++j) {
    const T fmEnd = fm[static_cast<std::size_t>(j) * w + static_cast<std::size_t>(R)];
    // Paths whose read ends at or before column e. The insertion term stops at column e - 1, as bm
    // at the meeting row already counts insertions opened after column e.
    const T term = fmEnd + fx[j - 1];
    sum += static_cast<double>(term);
    if (debug) {
      std::fprintf(stderr, "fx[%d,%d] = %f\n", R, j - 1, static_cast<double>(fx[j - 1]));
      std::fprintf(stderr, "fm[%d,%d] = %f\n", R, j, static_cast<double>(fmEnd));
    }
  }
  const T* fmMeet = fm + static_cast<std::size_t>(e) * w;
  const T* fyMeet = fy + static_cast<std::size_t>(e) * w;
  const T* bmMeet = bm + static_cast<std::size_t>(n) * w;
  const T* byMeet = by + static_cast<std::size_t>(n) * w;
  for (int i = R - 1; i >= 1; --i) {
    // Both factors carry z, so one is divided out; the division and product are done in double.
    sum += (static_cast<double>(bmMeet[i]) / z) * static_cast<double>(fmMeet[i]);
    sum += (static_cast<double>(byMeet[i]) / z) * static_cast<double>(fyMeet[i]);
    if (debug) {
      std::fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, e, static_cast<double>(fmMeet[i]), R - i, n,
                   static_cast<double>(bmMeet[i]));
      std::fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, e, static_cast<double>(fyMeet[i]), R - i, n,
                   static_cast<double>(byMeet[i]));
    }
  }
  // Paths whose first base is matched after column e, which the forward pass has not seen. They
  // carry z once, so nothing is divided.
  for (int g = 1; g <= n; ++g) {
    const T start = by[static_cast<std::size_t>(g) * w];
    sum += static_cast<double>(start);
    if (debug) std::fprintf(stderr, "by[%d,%d] = %f\n", R, g, static_cast<double>(start));
  }
  if (debug) std::fprintf(stderr, "sum = %f\n", sum);
  // z does not depend on H, so the haplotype's length enters only here. With maxHapLen 500 and H
  // 250 the factor is 2, adding about 0.301. A sum of 0 gives minus infinity.
  return std::log10(static_cast<double>(this->maxHapLen) * (sum / static_cast<double>(H))) -
         phmm_cells::Phred<T>::log10Scale;
}

template class EngineHR<float>;
template class EngineHR<double>;

}  // namespace pairhmm
