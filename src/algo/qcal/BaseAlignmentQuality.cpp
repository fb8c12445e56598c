// BaseAlignmentQuality.cpp: forward-backward over a banded glocal pair HMM
// (Li, "Improving SNP discovery by base alignment quality", Bioinformatics
// 2011): the read is aligned end to end, the reference window locally.
#include "algo/qcal/BaseAlignmentQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "algo/qcal/QualCovariates.h"

namespace {

constexpr double kInsertEmission = 0.25;
constexpr double kOneThird = 0.33333333333;

// A row's neighbours read the columns just outside its band [c0, c1]; no
// other column outside the band is ever read.
void clearBorders(double* r, int c0, int c1) {
  r[c0 - 1] = 0;
  r[c1 + 1] = 0;
}

// The band must reach from one diagonal end to the other, and no further
// than the longer sequence.
int bandWidth(int lr, int lq) {
  int bw = std::max(lr, lq);
  bw = std::min(bw, BaseAlignmentQuality::kBandWidth);
  return std::max(bw, std::abs(lr - lq));
}

}  // namespace

BaseAlignmentQuality::BaseAlignmentQuality() {
  for (int q = 0; q < 256; ++q) {
    double e = std::pow(10.0, -std::max(q, kLowestQuality) / 10.0);
    emission_[q] = {kOneThird * e, 1.0 - e};
  }
}

bool BaseAlignmentQuality::fits(int refLength, int queryLength) {
  const std::int64_t width = 2 * static_cast<std::int64_t>(bandWidth(refLength, queryLength)) + 3;
  return width * (static_cast<std::int64_t>(queryLength) + 2) <= kMaxCells;
}

bool BaseAlignmentQuality::compute(const char* ref, int refLength, const char* query,
                                   const std::uint8_t* quals, int queryLength, std::int32_t* state,
                                   std::uint8_t* baq) {
  if (!start(ref, refLength, query, quals, queryLength)) return false;
  finishDownTo(0, state, baq);
  return true;
}

// Row i (1..lq) keeps the columns k = i - bw .. i + bw at c = k - i + bw + 1,
// with a guard column on each side, so that (i-1, k-1) is column c of row
// i-1, (i-1, k) column c+1 and (i, k-1) column c-1. The band of a row starts
// at most one column left of the next row's and ends at most one column
// right of it, so zeros just outside each band are all the neighbouring rows
// need.
bool BaseAlignmentQuality::start(const char* ref, int refLength, const char* query, const std::uint8_t* quals,
                                 int queryLength) {
  const int lr = refLength, lq = queryLength;
  if (lr <= 0 || lq <= 0 || !fits(lr, lq)) return false;
  lr_ = lr;
  lq_ = lq;
  query_ = query;
  quals_ = quals;
  refCodes_.resize(static_cast<std::size_t>(lr) + 2);
  for (int k = 0; k < lr; ++k) {
    int code = baseCode(ref[k]);
    refCodes_[k + 1] = static_cast<std::int8_t>(code < 0 ? 4 : code);  // 1-based
  }

  const int bw = bandWidth(lr, lq);
  bw_ = bw;
  width_ = 2 * bw + 3;

  // Locals, not members, in the loops: stores to the matrices could alias members.
  const double d = kGapOpen, e = kGapExtension;
  const double sM = 1.0 / (2 * lq + 2), sI = sM;
  const double mm = (1 - 2 * d) * (1 - sM), mi = d * (1 - sM), md = mi;
  const double im = (1 - e) * (1 - sI), ii = e * (1 - sI);
  const double dm = 1 - e, dd = e;
  const double beginM = (1 - d) / lr, beginI = d / lr;
  sM_ = sM, sI_ = sI, mm_ = mm, mi_ = mi, md_ = md, im_ = im, ii_ = ii, dm_ = dm, dd_ = dd;

  const int width = width_;
  const std::size_t cells = static_cast<std::size_t>(width) * (static_cast<std::size_t>(lq) + 2);
  for (std::vector<double>* m : {&fM_, &fI_, &fD_, &bM_, &bI_, &bD_})
    if (m->size() < cells) m->resize(cells);
  scale_.resize(static_cast<std::size_t>(lq) + 2);
  double em[5];

  // Forward, each row scaled to sum 1. The first row enters anywhere in the
  // window; a deletion cannot come before the first read base.
  for (int i = 1; i <= lq; ++i) {
    double* __restrict M = fM_.data() + static_cast<std::size_t>(width) * i;
    double* __restrict I = fI_.data() + static_cast<std::size_t>(width) * i;
    double* __restrict D = fD_.data() + static_cast<std::size_t>(width) * i;
    const int c0 = std::max(1, i - bw) - i + bw + 1, c1 = std::min(lr, i + bw) - i + bw + 1;
    for (double* r : {M, I, D}) clearBorders(r, c0, c1);
    const std::int8_t* refAt = refCodes_.data() + (i - bw - 1);  // refAt[c] is reference base k
    const int q = baseCode(query[i - 1]);
    const Emission& ei = emission_[quals[i - 1]];
    for (int x = 0; x < 4; ++x) em[x] = q < 0 ? 1.0 : (x == q ? ei.match : ei.mismatch);
    em[4] = 1.0;
    double sum = 0;
    if (i == 1) {
      for (int c = c0; c <= c1; ++c) {
        M[c] = em[refAt[c]] * beginM;
        I[c] = kInsertEmission * beginI;
        D[c] = 0;
        sum += M[c] + I[c];
      }
    } else {
      const double* __restrict pM = M - width;
      const double* __restrict pI = I - width;
      const double* __restrict pD = D - width;
      double prevM = 0, prevD = 0;
      for (int c = c0; c <= c1; ++c) {
        const double m = em[refAt[c]] * (mm * pM[c] + im * pI[c] + dm * pD[c]);
        const double ins = kInsertEmission * (mi * pM[c + 1] + ii * pI[c + 1]);
        const double del = md * prevM + dd * prevD;
        M[c] = m;
        I[c] = ins;
        D[c] = del;
        sum += m + ins + del;
        prevM = m;
        prevD = del;
      }
    }
    scale_[i] = sum;
    const double inv = 1.0 / sum;
    for (int c = c0; c <= c1; ++c) {
      M[c] *= inv;
      I[c] *= inv;
      D[c] *= inv;
    }
  }
  double end = 0;
  {
    const double* M = fM_.data() + static_cast<std::size_t>(width) * lq;
    const double* I = fI_.data() + static_cast<std::size_t>(width) * lq;
    for (int c = std::max(1, lq - bw) - lq + bw + 1; c <= std::min(lr, lq + bw) - lq + bw + 1; ++c)
      end += M[c] * sM + I[c] * sI;
  }
  scale_[lq + 1] = end;
  nextRow_ = lq;
  return true;
}

void BaseAlignmentQuality::finishDownTo(int first, std::int32_t* state, std::uint8_t* baq) {
  const int lr = lr_, lq = lq_, bw = bw_, width = width_;
  const double sM = sM_, sI = sI_, mm = mm_, mi = mi_, md = md_, im = im_, ii = ii_, dm = dm_, dd = dd_;
  const char* query = query_;
  const std::uint8_t* quals = quals_;
  double em[5];
  const int from = nextRow_;
  for (; nextRow_ >= 1 && nextRow_ > first; --nextRow_) {
    const int i = nextRow_;
    double* __restrict M = bM_.data() + static_cast<std::size_t>(width) * i;
    double* __restrict I = bI_.data() + static_cast<std::size_t>(width) * i;
    double* __restrict D = bD_.data() + static_cast<std::size_t>(width) * i;
    const int c0 = std::max(1, i - bw) - i + bw + 1, c1 = std::min(lr, i + bw) - i + bw + 1;
    if (i == lq) {
      // Backward, scaled by the forward's factors. The read ends in a match
      // or an insertion state.
      const double endM = sM / scale_[lq] / scale_[lq + 1], endI = sI / scale_[lq] / scale_[lq + 1];
      for (int c = c0; c <= c1; ++c) {
        M[c] = endM;
        I[c] = endI;
        D[c] = 0;
      }
    } else {
      // (i+1, k+1) is column c of row i+1, (i+1, k) column c-1, (i, k+1)
      // column c+1. A deletion state has no successor in the first row.
      const double* nM = M + width;
      const double* nI = I + width;
      const std::int8_t* refNext = refCodes_.data() + (i - bw);  // refNext[c] is reference base k+1
      const int q = baseCode(query[i]);
      const Emission& ei = emission_[quals[i]];
      for (int x = 0; x < 4; ++x) em[x] = q < 0 ? 1.0 : (x == q ? ei.match : ei.mismatch);
      em[4] = 1.0;
      const int cMatch = std::min(c1, lr - 1 - i + bw + 1);  // k < lr: a next reference base exists
      const double inv = 1.0 / scale_[i];
      double nextD = 0;  // unscaled, as the recurrence needs it
      for (int c = c1; c >= c0; --c) {
        const double toMatch = c <= cMatch ? em[refNext[c]] * nM[c] : 0.0;
        const double toInsert = kInsertEmission * nI[c - 1];
        const double m = mm * toMatch + mi * toInsert + md * nextD;
        const double ins = im * toMatch + ii * toInsert;
        const double del = i > 1 ? dm * toMatch + dd * nextD : 0.0;
        M[c] = m * inv;
        I[c] = ins * inv;
        D[c] = del * inv;
        nextD = del;
      }
    }
    for (double* r : {M, I, D}) clearBorders(r, c0, c1);
  }

  // The posteriors of the states that emit read base i, normalised over the row.
  for (int i = from; i > nextRow_; --i) {
    const int c0 = std::max(1, i - bw) - i + bw + 1, c1 = std::min(lr, i + bw) - i + bw + 1;
    const double* M = bM_.data() + static_cast<std::size_t>(width) * i;
    const double* I = bI_.data() + static_cast<std::size_t>(width) * i;
    const double* FM = fM_.data() + static_cast<std::size_t>(width) * i;
    const double* FI = fI_.data() + static_cast<std::size_t>(width) * i;
    double best = 0, sum = 0;
    int bestColumn = -1, bestKind = 0;
    for (int c = c0; c <= c1; ++c) {
      double z = FM[c] * M[c];
      if (z > best) best = z, bestColumn = c, bestKind = 0;
      sum += z;
      z = FI[c] * I[c];
      if (z > best) best = z, bestColumn = c, bestKind = 1;
      sum += z;
    }
    double p = sum > 0 ? best / sum : 0.0;
    // A certain state (p = 1) gives an infinite Phred value: capped like any
    // whose whole part is above 100.
    double phred = -4.343 * std::log(1.0 - p) + 0.499;
    int qual = phred < 101 ? static_cast<int>(phred) : 101;
    state[i - 1] = bestColumn < 0 ? -1 : (bestColumn + i - bw - 2) << 2 | bestKind;
    baq[i - 1] = static_cast<std::uint8_t>(qual > 100 ? 99 : qual);
  }
}
