// SvdMatrix.cpp: dgesvd with its workspace query, the pseudo-inverse through
// dgemm, and the choice of eigen-samples.
#include "algo/cnv/math/SvdMatrix.h"

#include <algorithm>
#include <limits>

#include "base/libraries/LapackLibrary.h"

namespace cnv {

SvdMatrix::SvdMatrix(int rows, int cols)
    : rows_(rows), cols_(cols), numSingularValues_(std::min(rows, cols)) {}

bool SvdMatrix::decomposeCopy(const std::vector<double>& a, char jobU, char jobVt) {
  std::vector<double> copy = a;
  return decompose(copy, jobU, jobVt);
}

bool SvdMatrix::decompose(std::vector<double>& a, char jobU, char jobVt) {
  const int m = rows_;
  const int n = cols_;
  const int r = numSingularValues_;
  singularValues_.assign(r, 0.0);
  if (jobU == 'S')
    u_.assign(static_cast<std::size_t>(m) * r, 0.0);
  else if (jobU == 'N')
    u_.clear();
  else
    return false;
  if (jobVt == 'S')
    vt_.assign(static_cast<std::size_t>(r) * n, 0.0);
  else if (jobVt == 'N')
    vt_.clear();
  else
    return false;
  if (r == 0) return true;
  // LAPACK wants a valid pointer and a leading dimension of at least 1 even
  // for a factor it does not compute.
  double unused = 0;
  double* u = u_.empty() ? &unused : u_.data();
  double* vt = vt_.empty() ? &unused : vt_.data();
  const int lda = std::max(1, m);
  const int ldu = std::max(1, m);
  const int ldvt = std::max(1, r);
  int info = 0;
  int lwork = -1;
  double query = 0;
  lapack::dgesvd(&jobU, &jobVt, &m, &n, a.data(), &lda, singularValues_.data(), u, &ldu, vt, &ldvt,
                 &query, &lwork, &info);
  if (info != 0) return false;
  lwork = static_cast<int>(query);
  std::vector<double> work(std::max(1, lwork));
  lapack::dgesvd(&jobU, &jobVt, &m, &n, a.data(), &lda, singularValues_.data(), u, &ldu, vt, &ldvt,
                 work.data(), &lwork, &info);
  return info == 0;
}

bool SvdMatrix::computePseudoInverse() {
  const int m = rows_;
  const int n = cols_;
  const int r = numSingularValues_;
  if (u_.empty() || vt_.empty()) return false;
  pinv_.assign(static_cast<std::size_t>(n) * m, 0.0);
  const double largest = r > 0 ? singularValues_[0] : 0.0;
  const double cutoff = std::max(m, n) * std::numeric_limits<double>::epsilon() * largest;
  // W = inverse(S) * V^T, row j scaled by 1 / s_j, or zeroed for a singular
  // value at or below the cut-off.
  std::vector<double> w = vt_;
  for (int j = 0; j < r; ++j) {
    const double s = singularValues_[j];
    const double scale = s > cutoff ? 1.0 / s : 0.0;
    for (int c = 0; c < n; ++c) w[j + static_cast<std::size_t>(c) * r] *= scale;
  }
  if (m == 0 || n == 0 || r == 0) return true;
  // pinv (n x m) = W^T (n x r) * U^T (r x m).
  const double one = 1.0;
  const double zero = 0.0;
  lapack::dgemm("T", "T", &n, &m, &r, &one, w.data(), &r, u_.data(), &m, &zero, pinv_.data(), &n);
  return true;
}

bool SvdMatrix::computeLowRank(int requested) {
  if (requested > 0) {
    rank_ = std::min(requested, numSingularValues_);
  } else {
    double sum = 0;
    for (double s : singularValues_) sum += s;
    const double threshold = 0.7 * (sum / numSingularValues_);
    rank_ = 0;
    while (rank_ < numSingularValues_ && singularValues_[rank_] > threshold) ++rank_;
  }
  if (u_.empty() || singularValues_.empty()) return false;
  lowRank_.assign(static_cast<std::size_t>(rows_) * rank_, 0.0);
  for (int i = 0; i < rank_; ++i)
    for (int j = 0; j < rows_; ++j) {
      const std::size_t at = j + static_cast<std::size_t>(i) * rows_;
      lowRank_[at] = u_[at] * singularValues_[i];
    }
  return true;
}

}  // namespace cnv
