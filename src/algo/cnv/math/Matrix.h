// Matrix.h: the dense matrices of doubles of the copy-number code: the abstract
// Matrix with element access, two plain layouts (row-major, and the column-major
// layout that LAPACK and BLAS use) and the products, sums and transposes on them.
// Element access is virtual and checked, as TargetWeightMatrix is a third
// layout; the Gaussian mixtures' varcal::Matrix is a plain value type instead.
#pragma once
#include <vector>

namespace cnv {

class RowMajorMatrix;

// Element access outside the matrix throws std::invalid_argument "Row/Column
// index exceeds the matrix dimension." in both plain layouts; operands of
// mismatched shapes throw "Invalid matrix dimension." before anything is written.
class Matrix {
 public:
  Matrix(int rows, int cols) : rows_(rows), cols_(cols) {}
  virtual ~Matrix();
  Matrix(const Matrix&) = default;
  Matrix& operator=(const Matrix&) = default;

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  virtual double get(int row, int col) const = 0;
  virtual void set(int row, int col, double value) = 0;
  // Copies of the elements: one vector per row; all rows one after another;
  // all columns one after another (element (r, c) at c * rows + r).
  virtual std::vector<std::vector<double>> toRowArrays() const;
  virtual std::vector<double> toRowMajorArray() const;
  virtual std::vector<double> toColumnMajorArray() const;

  // out(i, j) = sum over k, ascending, of this(i, k) * right(k, j); `out` already
  // has the result's shape and may not alias an operand.
  void multiply(const Matrix& right, Matrix& out) const;
  // out = this + other, out = this - other; `out` may be `other` itself.
  void add(const Matrix& other, Matrix& out) const;
  void subtract(const Matrix& other, Matrix& out) const;
  // A new cols x rows matrix whose element (c, r) is this(r, c).
  RowMajorMatrix transpose() const;

 protected:
  int rows_;
  int cols_;
};

class RowMajorMatrix : public Matrix {
 public:
  // Takes `data` over (rows x cols values, rows one after another); an empty
  // vector makes a matrix of zeros.
  RowMajorMatrix(int rows, int cols, std::vector<double> data = {});

  double get(int row, int col) const override;
  void set(int row, int col, double value) override;
  std::vector<double> toRowMajorArray() const override { return data_; }
  std::vector<double> toColumnMajorArray() const override;

  const std::vector<double>& data() const { return data_; }
  std::vector<double>& data() { return data_; }
  // Per row, the sample variance of its values (divisor cols - 1), or its
  // square root when `standardDeviation` is set.
  std::vector<double> rowDeviations(bool standardDeviation) const;

 private:
  std::vector<double> data_;
};

class ColumnMajorMatrix : public Matrix {
 public:
  // Takes `data` over (columns one after another); empty makes zeros.
  ColumnMajorMatrix(int rows, int cols, std::vector<double> data = {});
  explicit ColumnMajorMatrix(const RowMajorMatrix& source);

  double get(int row, int col) const override;
  void set(int row, int col, double value) override;
  std::vector<double> toColumnMajorArray() const override { return data_; }
  std::vector<double> toRowMajorArray() const override;

  const std::vector<double>& data() const { return data_; }
  std::vector<double>& data() { return data_; }
  using Matrix::multiply;
  // The same product through BLAS on this matrix's own storage.
  void multiply(const Matrix& right, RowMajorMatrix& out) const;

 private:
  std::vector<double> data_;
};

}  // namespace cnv
