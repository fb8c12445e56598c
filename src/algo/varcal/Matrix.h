// Matrix.h: the small dense row-major matrix of the recalibration's Gaussian
// mixtures, with its storage in one vector so LAPACK can take it as it is.
// Not the copy-number code's cnv::Matrix, an interface whose virtual, checked
// element access serves three layouts: the mixtures' inner loops index this
// one directly.
#pragma once
#include <cassert>
#include <cstddef>
#include <vector>

namespace varcal {

// Entries are bounds-checked by assert, so only in debug builds.
class Matrix {
 public:
  Matrix() = default;
  Matrix(int rows, int cols, double fill = 0)
      : rows_(rows), cols_(cols), data_(static_cast<std::size_t>(rows) * cols, fill) {}

  static Matrix identity(int n, double diagonal = 1) {
    Matrix m(n, n);
    for (int i = 0; i < n; ++i) m(i, i) = diagonal;
    return m;
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  double& operator()(int i, int j) {
    assert(i >= 0 && i < rows_ && j >= 0 && j < cols_);
    return data_[static_cast<std::size_t>(i) * cols_ + j];
  }
  double operator()(int i, int j) const {
    assert(i >= 0 && i < rows_ && j >= 0 && j < cols_);
    return data_[static_cast<std::size_t>(i) * cols_ + j];
  }
  double* row(int i) {
    assert(i >= 0 && i < rows_);
    return data_.data() + static_cast<std::size_t>(i) * cols_;
  }
  const double* row(int i) const {
    assert(i >= 0 && i < rows_);
    return data_.data() + static_cast<std::size_t>(i) * cols_;
  }
  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }

  void fill(double v) { data_.assign(data_.size(), v); }
  Matrix& operator+=(const Matrix& o) {
    assert(rows_ == o.rows_ && cols_ == o.cols_);
    for (std::size_t i = 0; i < data_.size(); ++i) data_[i] += o.data_[i];
    return *this;
  }
  Matrix& operator*=(double s) {
    for (double& v : data_) v *= s;
    return *this;
  }
  Matrix& operator/=(double s) {
    for (double& v : data_) v /= s;
    return *this;
  }

 private:
  int rows_ = 0;
  int cols_ = 0;
  std::vector<double> data_;
};

}  // namespace varcal
