// SvdMatrix.h: one singular value decomposition (LAPACK dgesvd) of an m x n
// matrix with the arrays derived from it: the pseudo-inverse and the low-rank
// matrix of the leading left singular vectors scaled by their singular values.
#pragma once
#include <vector>

namespace cnv {

// Every array is column-major. Not for concurrent use.
class SvdMatrix {
 public:
  SvdMatrix(int rows, int cols);

  // Decomposes `a` (rows x cols, column-major), overwriting it. jobU and jobVt
  // are 'S' (compute the thin factor) or 'N' (skip it); any other letter, or a
  // failure inside LAPACK, returns false.
  bool decompose(std::vector<double>& a, char jobU, char jobVt);
  // The same on a copy of `a`.
  bool decomposeCopy(const std::vector<double>& a, char jobU, char jobVt);

  // pinv = V * inverse(S) * U^T (cols x rows). Singular values at or below
  // max(rows, cols) * machine epsilon * the largest count as zero, so a rank-
  // deficient matrix gets the Moore-Penrose inverse instead of infinities; a
  // full-rank result is unchanged. False when U or V^T was not computed.
  bool computePseudoInverse();

  // Keeps `requested` eigen-samples (cut to min(rows, cols)), or with
  // requested <= 0 the leading singular values above 0.7 x their mean; fills
  // lowRank (rows x rank). False when U was not computed.
  bool computeLowRank(int requested);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int numSingularValues() const { return numSingularValues_; }
  int rank() const { return rank_; }
  std::vector<double>& singularValues() { return singularValues_; }
  std::vector<double>& u() { return u_; }
  std::vector<double>& vt() { return vt_; }
  std::vector<double>& pinv() { return pinv_; }
  std::vector<double>& lowRank() { return lowRank_; }

 private:
  int rows_;
  int cols_;
  int numSingularValues_;
  int rank_ = 0;
  std::vector<double> singularValues_;  // descending, as LAPACK returns them
  std::vector<double> u_;               // rows x numSingularValues
  std::vector<double> vt_;              // numSingularValues x cols
  std::vector<double> pinv_;            // cols x rows
  std::vector<double> lowRank_;         // rows x rank
};

}  // namespace cnv
