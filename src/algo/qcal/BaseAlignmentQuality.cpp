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

// States of one cell, in storage order.
enum { kM = 0, kI = 1, kD = 2 };

}  // namespace

BaseAlignmentQuality::BaseAlignmentQuality() {
  for (int q = 0; q < 256; ++q) {
    double e = std::pow(10.0, -std::max(q, kLowestQuality) / 10.0);
    emission_[q] = {kOneThird * e, 1.0 - e};
  }
}

bool BaseAlignmentQuality::compute(const char* ref, int refLength, const char* query,
                                   const std::uint8_t* quals, int queryLength, std::int32_t* state,
                                   std::uint8_t* baq) {
  const int lr = refLength, lq = queryLength;
  if (lr <= 0 || lq <= 0) return false;
  refCodes_.resize(static_cast<std::size_t>(lr) + 1);
  queryCodes_.resize(static_cast<std::size_t>(lq) + 1);
  for (int k = 0; k < lr; ++k) refCodes_[k] = static_cast<std::int8_t>(baseCode(ref[k]));
  for (int i = 0; i < lq; ++i) queryCodes_[i] = static_cast<std::int8_t>(baseCode(query[i]));

  // The band must reach from one diagonal end to the other, and no further
  // than the longer sequence.
  int bw = std::max(lr, lq);
  bw = std::min(bw, kBandWidth);
  bw = std::max(bw, std::abs(lr - lq));

  const double d = kGapOpen, e = kGapExtension;
  const double sM = 1.0 / (2 * lq + 2), sI = sM;
  const double mm = (1 - 2 * d) * (1 - sM), mi = d * (1 - sM), md = mi;
  const double im = (1 - e) * (1 - sI), ii = e * (1 - sI);
  const double dm = 1 - e, dd = e;
  const double beginM = (1 - d) / lr, beginI = d / lr;

  // Row i (1..lq) keeps columns k = i - bw .. i + bw at c = k - i + bw + 1,
  // with one zero guard column on each side, so that (i-1, k-1) is column c of
  // row i-1, (i-1, k) column c+1 and (i, k-1) column c-1.
  const int width = 2 * bw + 3;
  const std::size_t rowSize = static_cast<std::size_t>(width) * 3;
  const std::size_t cells = rowSize * (static_cast<std::size_t>(lq) + 2);
  forward_.assign(cells, 0.0);
  backward_.assign(cells, 0.0);
  scale_.assign(static_cast<std::size_t>(lq) + 2, 0.0);
  auto at = [&](std::vector<double>& m, int i, int c) { return &m[rowSize * i + 3 * c]; };
  auto bandBegin = [&](int i) { return std::max(1, i - bw); };
  auto bandEnd = [&](int i) { return std::min(lr, i + bw); };
  auto column = [&](int i, int k) { return k - i + bw + 1; };
  auto emit = [&](int i, int k) {  // query base i, reference base k, both 1-based
    int r = refCodes_[k - 1], q = queryCodes_[i - 1];
    if (r < 0 || q < 0) return 1.0;
    const Emission& em = emission_[quals[i - 1]];
    return r == q ? em.match : em.mismatch;
  };

  // Forward, each row scaled to sum 1. The first row enters anywhere in the
  // window; a deletion cannot come before the first read base.
  for (int i = 1; i <= lq; ++i) {
    double sum = 0;
    for (int k = bandBegin(i); k <= bandEnd(i); ++k) {
      int c = column(i, k);
      double* f = at(forward_, i, c);
      if (i == 1) {
        f[kM] = emit(i, k) * beginM;
        f[kI] = kInsertEmission * beginI;
      } else {
        const double* diag = at(forward_, i - 1, c);
        const double* up = at(forward_, i - 1, c + 1);
        const double* left = at(forward_, i, c - 1);
        f[kM] = emit(i, k) * (mm * diag[kM] + im * diag[kI] + dm * diag[kD]);
        f[kI] = kInsertEmission * (mi * up[kM] + ii * up[kI]);
        f[kD] = md * left[kM] + dd * left[kD];
      }
      sum += f[kM] + f[kI] + f[kD];
    }
    scale_[i] = sum;
    const double inv = 1.0 / sum;
    for (int k = bandBegin(i); k <= bandEnd(i); ++k) {
      double* f = at(forward_, i, column(i, k));
      f[kM] *= inv;
      f[kI] *= inv;
      f[kD] *= inv;
    }
  }
  double end = 0;
  for (int k = bandBegin(lq); k <= bandEnd(lq); ++k) {
    const double* f = at(forward_, lq, column(lq, k));
    end += f[kM] * sM + f[kI] * sI;
  }
  scale_[lq + 1] = end;

  // Backward, scaled by the same factors. The read ends in a match or an
  // insertion state; a deletion state has no successor in the first row.
  for (int k = bandBegin(lq); k <= bandEnd(lq); ++k) {
    double* b = at(backward_, lq, column(lq, k));
    b[kM] = sM / scale_[lq] / scale_[lq + 1];
    b[kI] = sI / scale_[lq] / scale_[lq + 1];
  }
  for (int i = lq - 1; i >= 1; --i) {
    for (int k = bandEnd(i); k >= bandBegin(i); --k) {
      int c = column(i, k);
      double* b = at(backward_, i, c);
      const double* diag = at(backward_, i + 1, c);  // (i+1, k+1)
      const double* down = at(backward_, i + 1, c - 1);  // (i+1, k)
      const double* right = at(backward_, i, c + 1);  // (i, k+1)
      double toMatch = k < lr ? emit(i + 1, k + 1) * diag[kM] : 0.0;
      double toInsert = kInsertEmission * down[kI];
      b[kM] = mm * toMatch + mi * toInsert + md * right[kD];
      b[kI] = im * toMatch + ii * toInsert;
      b[kD] = i > 1 ? dm * toMatch + dd * right[kD] : 0.0;
    }
    const double inv = 1.0 / scale_[i];
    for (int k = bandBegin(i); k <= bandEnd(i); ++k) {
      double* b = at(backward_, i, column(i, k));
      b[kM] *= inv;
      b[kI] *= inv;
      b[kD] *= inv;
    }
  }

  // Posteriors of the states that emit read base i, normalised over the row.
  for (int i = 1; i <= lq; ++i) {
    double best = 0, sum = 0;
    std::int32_t bestState = -1;
    for (int k = bandBegin(i); k <= bandEnd(i); ++k) {
      const double* f = at(forward_, i, column(i, k));
      const double* b = at(backward_, i, column(i, k));
      double z = f[kM] * b[kM];
      if (z > best) best = z, bestState = (k - 1) << 2;
      sum += z;
      z = f[kI] * b[kI];
      if (z > best) best = z, bestState = (k - 1) << 2 | 1;
      sum += z;
    }
    double p = sum > 0 ? best / sum : 0.0;
    // A certain state (p = 1) gives an infinite Phred value: capped like any
    // whose whole part is above 100.
    double phred = -4.343 * std::log(1.0 - p) + 0.499;
    int q = phred < 101 ? static_cast<int>(phred) : 101;
    state[i - 1] = bestState;
    baq[i - 1] = static_cast<std::uint8_t>(q > 100 ? 99 : q);
  }
  return true;
}
