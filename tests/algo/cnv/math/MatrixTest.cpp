// MatrixTest.cpp: the matrix family: layouts, conversions, shape and index
// errors, products against numpy.
#include "algo/cnv/math/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "algo/cnv/NumpyReference.h"

namespace {

using namespace cnv;

// Checks that row-major and column-major matrices agree with each other and with reference
// products, and that bad indices or shapes raise a fixed message. The helper here runs a callable
// and passes only if it throws std::invalid_argument with the exact text; a normal return is
// recorded as a failure, and another exception type escapes to GoogleTest. Results are written
// into matrices the caller has already sized, so output shapes are tested as well as operand
// shapes.
template <class F>
void expectInvalid(F f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(MatrixTest, LayoutsConversionsAndTranspose) {
  RowMajorMatrix m(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(m.get(1, 0), 4);
  EXPECT_EQ(m.toColumnMajorArray(), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  ColumnMajorMatrix c(m);
  EXPECT_EQ(c.data(), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(c.toRowMajorArray(), m.data());
  EXPECT_EQ(c.toRowArrays(), (std::vector<std::vector<double>>{{1, 2, 3}, {4, 5, 6}}));
  RowMajorMatrix t = m.transpose();
  EXPECT_EQ(t.rows(), 3);
  EXPECT_EQ(t.data(), (std::vector<double>{1, 4, 2, 5, 3, 6}));  // rows (1,4) (2,5) (3,6)
  EXPECT_EQ(c.transpose().data(), t.data());
}

TEST(MatrixTest, IndexAndShapeErrors) {
  RowMajorMatrix m(2, 3, {1, 2, 3, 4, 5, 6});
  ColumnMajorMatrix c(m);
  const char* kIndex = "Row/Column index exceeds the matrix dimension.";
  const char* kShape = "Invalid matrix dimension.";
  // Indices count from 0, so row 2 of a 2x3 matrix and column 3 are the first ones past the end.
  // The negative cases below need their own check, since a test against the upper bound alone
  // would let -1 through.
  expectInvalid([&] { m.get(2, 0); }, kIndex);
  expectInvalid([&] { c.get(0, 3); }, kIndex);
  expectInvalid([&] { m.set(-1, 0, 1); }, kIndex);
  expectInvalid([&] { c.set(0, -1, 1); }, kIndex);
  RowMajorMatrix out(2, 3);
  expectInvalid([&] { m.multiply(m, out); }, kShape);  // 2x3 by 2x3
  RowMajorMatrix out23(2, 2);
  expectInvalid([&] { c.multiply(m, out23); }, kShape);
  RowMajorMatrix wrongOut(3, 3);
  // The inner sizes agree here (2x3 by 3x2), so the 3x3 output, which should be 2x2, is the only
  // reason to refuse.
  expectInvalid([&] { m.multiply(m.transpose(), wrongOut); }, kShape);
  EXPECT_EQ(wrongOut.data(), std::vector<double>(9, 0.0));  // nothing written
  RowMajorMatrix other(3, 2);
  // A 3x2 operand holds six elements just like the 2x3 one, so comparing element counts would not
  // catch it; rows and columns must match separately.
  expectInvalid([&] { m.add(other, out); }, kShape);
  expectInvalid([&] { m.subtract(m, other); }, kShape);
}

TEST(MatrixTest, SumAndDifferenceIntoAnOperand) {
  RowMajorMatrix a(2, 2, {5, 7, 9, 11});
  RowMajorMatrix b(2, 2, {1, 2, 3, 4});
  a.subtract(b, b);  // in place: b becomes a - b
  EXPECT_EQ(b.data(), (std::vector<double>{4, 5, 6, 7}));
  ColumnMajorMatrix sum(2, 2);
  // The sum reads b after the subtraction above has overwritten it: 5+4, 7+5, 9+6 and 11+7.
  a.add(b, sum);
  EXPECT_EQ(sum.toRowMajorArray(), (std::vector<double>{9, 12, 15, 18}));
}

TEST(MatrixTest, ProductsEqualNumpyInEveryLayout) {
  auto table = cnvtest::numpyReference();
  auto it = table.find("product");
  ASSERT_NE(it, table.end());
  const std::vector<std::string>& f = it->second;
  // The record holds two seeds, then the sizes m, k and n, then the m*n product values in row
  // order.
  const int m = std::stoi(f[2]), k = std::stoi(f[3]), n = std::stoi(f[4]);
  RowMajorMatrix a(m, k, cnvtest::lcgMatrix(std::stoull(f[0]), m, k, 64.0));
  RowMajorMatrix b(k, n, cnvtest::lcgMatrix(std::stoull(f[1]), k, n, 64.0));
  std::vector<double> want;
  for (std::size_t i = 5; i < f.size(); ++i) want.push_back(cnvtest::num(f[i]));
  ASSERT_EQ(want.size(), static_cast<std::size_t>(m * n));

  RowMajorMatrix generic(m, n);
  a.multiply(b, generic);
  RowMajorMatrix blas(m, n);
  ColumnMajorMatrix(a).multiply(b, blas);
  ColumnMajorMatrix intoColumns(m, n);
  ColumnMajorMatrix(a).multiply(ColumnMajorMatrix(b), intoColumns);
  // Dyadic inputs: every product and sum is exact, in any order.
  EXPECT_EQ(generic.data(), want);
  EXPECT_EQ(blas.data(), want);
  EXPECT_EQ(intoColumns.toRowMajorArray(), want);
  // (AB)^T = B^T A^T
  RowMajorMatrix bt = b.transpose(), at = a.transpose();
  // The product of an n x k and a k x m matrix is n x m, hence the swapped sizes.
  RowMajorMatrix transposed(n, m);
  bt.multiply(at, transposed);
  EXPECT_EQ(transposed.data(), generic.transpose().data());
}

TEST(MatrixTest, RowDeviations) {
  RowMajorMatrix m(2, 8, {2, 4, 4, 4, 5, 5, 7, 9, 1, 1, 1, 1, 1, 1, 1, 1});
  // The first row has mean 5 and squared deviations 9+1+1+1+0+0+4+16 = 32, divided by 8-1 = 7. The
  // flag chooses between the square root and the plain variance.
  EXPECT_DOUBLE_EQ(m.rowDeviations(true)[0], std::sqrt(32.0 / 7.0));
  EXPECT_DOUBLE_EQ(m.rowDeviations(false)[0], 32.0 / 7.0);
  EXPECT_EQ(m.rowDeviations(true)[1], 0);
}

}  // namespace
