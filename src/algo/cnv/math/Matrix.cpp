// Matrix.cpp: element access, conversions and arithmetic of the matrix family.
#include "algo/cnv/math/Matrix.h"

#include <cmath>
#include <stdexcept>

#include "algo/cnv/math/Transpose.h"
#include "base/libraries/LapackLibrary.h"

namespace cnv {

namespace {

[[noreturn]] void badIndex() {
  throw std::invalid_argument("Row/Column index exceeds the matrix dimension.");
}

[[noreturn]] void badShape() { throw std::invalid_argument("Invalid matrix dimension."); }

// Settles the storage for both plain layouts. The product is taken in std::size_t because an int
// would overflow at, say, 50000 x 50000. A matrix with no elements passes with an empty vector.
std::vector<double> sized(int rows, int cols, std::vector<double> data) {
  const std::size_t want = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  if (data.empty()) data.assign(want, 0.0);
  if (data.size() != want) badShape();
  return data;
}

}  // namespace

Matrix::~Matrix() = default;

// Reads through the virtual get, so this and the next two conversions work for a layout that
// overrides none of them.
std::vector<std::vector<double>> Matrix::toRowArrays() const {
  std::vector<std::vector<double>> out(rows_, std::vector<double>(cols_));
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) out[r][c] = get(r, c);
  return out;
}

std::vector<double> Matrix::toRowMajorArray() const {
  std::vector<double> out(static_cast<std::size_t>(rows_) * cols_);
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) out[static_cast<std::size_t>(r) * cols_ + c] = get(r, c);
  return out;
}

std::vector<double> Matrix::toColumnMajorArray() const {
  std::vector<double> out(static_cast<std::size_t>(rows_) * cols_);
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) out[static_cast<std::size_t>(c) * rows_ + r] = get(r, c);
  return out;
}

void Matrix::multiply(const Matrix& right, Matrix& out) const {
  if (rows_ != out.rows() || right.rows() != cols_ || right.cols() != out.cols()) badShape();
  // Each sum is stored at once, while later sums still read the operands; that is why an aliased
  // `out` would corrupt the product. With no inner dimension (cols_ = 0), every element becomes 0.
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < out.cols(); ++j) {
      double sum = 0;
      for (int k = 0; k < cols_; ++k) sum += get(i, k) * right.get(k, j);
      out.set(i, j, sum);
    }
}

void Matrix::add(const Matrix& other, Matrix& out) const {
  if (rows_ != other.rows() || cols_ != other.cols() || rows_ != out.rows() || cols_ != out.cols())
    badShape();
  // Element (i, j) is read from both operands before it is written and is not needed again, so
  // writing over an operand does no harm.
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < cols_; ++j) out.set(i, j, get(i, j) + other.get(i, j));
}

void Matrix::subtract(const Matrix& other, Matrix& out) const {
  if (rows_ != other.rows() || cols_ != other.cols() || rows_ != out.rows() || cols_ != out.cols())
    badShape();
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < cols_; ++j) out.set(i, j, get(i, j) - other.get(i, j));
}

// For the 2 x 3 rows (1 2 3), (4 5 6) the column-major array is 1 4 2 5 3 6, which read as 3 x 2
// gives the rows (1 4), (2 5), (3 6). The virtual call picks the layout's own conversion.
RowMajorMatrix Matrix::transpose() const {
  // This matrix's column-major array is its transpose's row-major array.
  return RowMajorMatrix(cols_, rows_, toColumnMajorArray());
}

RowMajorMatrix::RowMajorMatrix(int rows, int cols, std::vector<double> data)
    : Matrix(rows, cols), data_(sized(rows, cols, std::move(data))) {}

double RowMajorMatrix::get(int row, int col) const {
  // Both indices are checked separately, since a bad column can still hit valid storage: in a 2 x
  // 3 matrix (0, 3) would reach offset 3, which is element (1, 0).
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) badIndex();
  return data_[static_cast<std::size_t>(row) * cols_ + col];
}

void RowMajorMatrix::set(int row, int col, double value) {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) badIndex();
  data_[static_cast<std::size_t>(row) * cols_ + col] = value;
}

// Works on the raw storage in one call instead of a checked virtual get for each element.
std::vector<double> RowMajorMatrix::toColumnMajorArray() const {
  std::vector<double> out(data_.size());
  transposeInto(data_.data(), rows_, cols_, out.data());
  return out;
}

// Two passes per row: the mean first, then the squared distances from it. A single column gives 0
// / 0, so the result is NaN.
std::vector<double> RowMajorMatrix::rowDeviations(bool standardDeviation) const {
  std::vector<double> out(rows_);
  for (int r = 0; r < rows_; ++r) {
    const double* row = data_.data() + static_cast<std::size_t>(r) * cols_;
    double sum = 0;
    for (int c = 0; c < cols_; ++c) sum += row[c];
    const double mean = sum / cols_;
    double squares = 0;
    for (int c = 0; c < cols_; ++c) squares += (row[c] - mean) * (row[c] - mean);
    const double deviation = std::sqrt(squares / (cols_ - 1));
    // The variance is the rounded root squared again, not the quotient itself, so its last bits
    // can differ: the row (1, 3) gives 2.0000000000000004 rather than 2. Returning the quotient
    // directly would change results.
    out[r] = standardDeviation ? deviation : deviation * deviation;
  }
  return out;
}

ColumnMajorMatrix::ColumnMajorMatrix(int rows, int cols, std::vector<double> data)
    : Matrix(rows, cols), data_(sized(rows, cols, std::move(data))) {}

// The source's conversion already yields rows x cols values, so no size check is needed here.
ColumnMajorMatrix::ColumnMajorMatrix(const RowMajorMatrix& source)
    : Matrix(source.rows(), source.cols()), data_(source.toColumnMajorArray()) {}

std::vector<double> ColumnMajorMatrix::toRowMajorArray() const {
  // The column-major storage read as a cols x rows row-major array.
  std::vector<double> out(data_.size());
  transposeInto(data_.data(), cols_, rows_, out.data());
  return out;
}

double ColumnMajorMatrix::get(int row, int col) const {
  // Here a bad row is the one that could land on valid storage: in a 2 x 3 matrix (2, 0) would
  // reach offset 2, which is element (0, 1).
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) badIndex();
  return data_[static_cast<std::size_t>(col) * rows_ + row];
}

void ColumnMajorMatrix::set(int row, int col, double value) {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) badIndex();
  data_[static_cast<std::size_t>(col) * rows_ + row] = value;
}

// Chosen over the general product when `out` is declared row-major. The result is built in a
// separate buffer, and BLAS may sum in another order, so the last bits can differ from the general
// loop.
void ColumnMajorMatrix::multiply(const Matrix& right, RowMajorMatrix& out) const {
  if (rows_ != out.rows() || right.rows() != cols_ || right.cols() != out.cols()) badShape();
  const int m = rows_;
  const int n = out.cols();
  const int k = cols_;
  // `out` already has the right shape and holds no elements; BLAS also rejects leading dimensions
  // of 0.
  if (m == 0 || n == 0) return;
  const std::vector<double> b = right.toColumnMajorArray();
  // C^T = B^T A^T: with C^T column-major (n x m) the result lands in the
  // row-major layout of `out` with no reordering pass.
  std::vector<double> c(static_cast<std::size_t>(m) * n, 0.0);
  // With no inner dimension the product is all zeros, which c already holds, and k would be an
  // illegal leading dimension.
  if (k > 0) {
    const double one = 1.0;
    const double zero = 0.0;
    // For 2 x 3 times 3 x 4, m = 2, n = 4 and k = 3: the call fills a 4 x 2 column-major c, whose
    // first four values are row 0 of the product.
    lapack::dgemm("T", "T", &n, &m, &k, &one, b.data(), &k, data_.data(), &m, &zero, c.data(), &n);
  }
  // Replaces the storage of `out`, so pointers to its elements taken before the call are no longer
  // valid.
  out = RowMajorMatrix(m, n, std::move(c));
}

}  // namespace cnv
