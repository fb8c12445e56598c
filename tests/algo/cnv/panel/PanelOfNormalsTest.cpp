// PanelOfNormalsTest.cpp: the decomposition, the panel of normals and tangent
// normalisation against a numpy re-implementation of the same steps.
#include "algo/cnv/panel/PanelOfNormals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "algo/cnv/NumpyReference.h"
#include "algo/cnv/math/SvdMatrix.h"
#include "algo/cnv/panel/TangentResult.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

using namespace cnv;
using cnvtest::num;

// Targets x samples, row by row, as a TargetWeightMatrix.
TargetWeightMatrix matrixOf(int rows, int cols, const std::vector<double>& values) {
  return TargetWeightMatrix(RowMajorMatrix(rows, cols, values));
}

// Only std::runtime_error is caught, so an exception of another type leaves the helper and fails
// the calling test. The text must match exactly, not just contain the message.
void expectRuntimeError(const std::function<void()>& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// Each "singular" row holds a label, the generator's seed, rows, columns, the duplicate column,
// the zero column and then the values from field 6 on. Rows of "singular" and "pinv" are paired by
// position, so the reference must list the same cases in the same order under both keys.
TEST(PanelOfNormalsTest, SingularValuesAndPseudoInverseEqualNumpyAlsoWhenRankDeficient) {
  auto table = cnvtest::numpyReference();
  auto singular = table.equal_range("singular");
  auto pinvs = table.equal_range("pinv");
  int cases = 0;
  for (auto s = singular.first, p = pinvs.first; s != singular.second; ++s, ++p, ++cases) {
    const std::vector<std::string>& f = s->second;
    SCOPED_TRACE(f[0]);
    const int rows = std::stoi(f[2]), cols = std::stoi(f[3]);
    const int duplicate = std::stoi(f[4]), zero = std::stoi(f[5]);
    RowMajorMatrix m(rows, cols, cnvtest::lcgMatrix(std::stoull(f[1]), rows, cols, 100.0));
    // A negative column number means the case has no such column. Either change takes away a rank:
    // one column becomes zero, or one becomes a copy of column 1. Zeroing comes first, so the copy
    // takes column 1 as it stands after that.
    for (int r = 0; r < rows; ++r) {
      if (zero >= 0) m.set(r, zero, 0);
      if (duplicate >= 0) m.set(r, duplicate, m.get(r, 1));
    }
    SvdMatrix svd(rows, cols);
    // The decomposition wants column-major input, while the matrix is stored by rows. The
    // pseudo-inverse is built from its factors, so this call has to come first.
    ASSERT_TRUE(svd.decomposeCopy(m.toColumnMajorArray(), 'S', 'S'));
    ASSERT_TRUE(svd.computePseudoInverse());
    ASSERT_EQ(svd.numSingularValues(), static_cast<int>(f.size()) - 6);
    const double largest = num(f[6]);
    // The tolerance is scaled by the largest value because a rank-deficient case has values that
    // are zero but for rounding, and an error relative to themselves would mean nothing.
    for (int j = 0; j < svd.numSingularValues(); ++j)
      EXPECT_NEAR(svd.singularValues()[j], num(f[6 + j]), 1e-10 * largest) << "value " << j;
    // numpy's pinv is cols x rows, row by row; ours is column-major.
    const std::vector<std::string>& want = p->second;
    ASSERT_EQ(want.size(), static_cast<std::size_t>(6 + rows * cols));
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) {
        const double w = num(want[6 + c * rows + r]);
        // For 5 rows and 3 columns, element (2, 4) of the pseudo-inverse is at 6 + 2 * 5 + 4 = 20
        // in the reference row and at 2 + 4 * 3 = 14 here.
        const double got = svd.pinv()[c + static_cast<std::size_t>(r) * cols];
        ASSERT_NEAR(got, w, 1e-9 * std::max(1.0, std::fabs(w))) << "pinv (" << c << ", " << r << ")";
      }
  }
  // Without this count, a reference table that lost its rows would pass with nothing compared.
  EXPECT_EQ(cases, 5);
}

TEST(PanelOfNormalsTest, EigenSampleChoice) {
  struct Case {
    std::vector<double> singular;
    int requested;
    int want;
  };
  // A request of 0 or less keeps the leading values above 0.7 times the mean; a positive one is
  // taken as it is, up to the number of values. In the last case the mean is 7.475 and the
  // threshold 5.2325, so 0.1 ends the count at 1 although both 9.9s lie above it.
  const Case cases[] = {
      {{10, 5, 1, 0.5}, 0, 2},  // mean 4.125, threshold 2.8875
      {{10, 5, 1, 0.5}, -3, 2}, {{1, 1, 1}, 0, 3},  // 1 > 0.7
      {{10, 5, 1, 0.5}, 3, 3},  {{10, 5, 1, 0.5}, 9, 4},  // cut to min(m, n)
      {{10, 0.1, 9.9, 9.9}, 0, 1},  // stops at the first value at or below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.singular) + " requested " + std::to_string(c.requested));
    const int n = static_cast<int>(c.singular.size());
    SvdMatrix svd(6, n);
    // The factors are set by hand, without a decomposition, so that the choice of rank is tested
    // on exact values, even unsorted ones.
    svd.singularValues() = c.singular;
    // With U all ones, every entry of a kept column equals its singular value. For two kept
    // columns of {10, 5, 1, 0.5}, the last entry, index 11, must be 5.
    svd.u().assign(6 * n, 1.0);
    ASSERT_TRUE(svd.computeLowRank(c.requested));
    EXPECT_EQ(svd.rank(), c.want);
    ASSERT_EQ(svd.lowRank().size(), static_cast<std::size_t>(6 * c.want));
    EXPECT_EQ(svd.lowRank()[6 * c.want - 1], c.singular[c.want - 1]);  // U column scaled by s
  }
}

TEST(PanelOfNormalsTest, AllZeroMatrixFailsTheDecomposition) {
  TargetWeightMatrix zeros(5, 3);
  expectRuntimeError([&] { createPanelOfNormals(zeros, 0); },
                     "Failed to perform SVD on the target coverage matrix.");
}

// gtest builds the fixture anew for each test, so neither sees changes the other made to the
// counts. The sizes and generator arguments must stay those the reference was computed from.
class SimulatedPanel : public ::testing::Test {
 protected:
  static constexpr int kTargets = 2000;
  static constexpr int kSamples = 30;

  // The centred log2 ratios of the simulated counts, as tangent normalisation
  // computes them before its projection (against any panel of the same targets).
  static TargetWeightMatrix logRatios(const TargetWeightMatrix& counts) {
    std::unique_ptr<PanelOfNormals> any = createPanelOfNormals(counts, 1);
    // The matrix is returned by value, since the result that owns it is destroyed at the end of
    // this statement.
    return tangentNormalize(counts, *any)->normalized;
  }

  TargetWeightMatrix counts_ = matrixOf(kTargets, kSamples, cnvtest::simulatedCounts(31, kTargets, kSamples));
};

TEST_F(SimulatedPanel, PanelAndTangentNormalsEqualNumpy) {
  auto table = cnvtest::numpyReference();
  auto field = [&](const char* key) { return table.find(key)->second; };
  const TargetWeightMatrix ln = logRatios(counts_);
  std::unique_ptr<PanelOfNormals> panel = createPanelOfNormals(ln, 0);

  const std::vector<std::string> shape = field("pon_shape");
  EXPECT_EQ(panel->numTargets, kTargets);
  EXPECT_EQ(panel->numSamples, kSamples);
  EXPECT_EQ(panel->numSingularValues, kSamples);
  // Fatal, because k sets the bounds of the loops below.
  ASSERT_EQ(panel->numEigenSamples, std::stoi(shape[2]));
  const int k = panel->numEigenSamples;
  ASSERT_EQ(panel->reducedPon->rows(), kTargets);
  ASSERT_EQ(panel->reducedPon->cols(), k);
  ASSERT_EQ(panel->reducedPonPinv->rows(), k);
  ASSERT_EQ(panel->logNormalsPinv->rows(), kSamples);

  const std::vector<std::string> singular = field("pon_singular");
  for (int j = 0; j < kSamples; ++j)
    EXPECT_NEAR(panel->singularValues[j], num(singular[j]), 1e-10 * num(singular[0]));
  const std::vector<std::string> pinv = field("pon_pinv");
  // Pairs of a flat index and a value, for selected elements only. The index runs row by row over
  // samples x targets: 4005 is row 2, column 5.
  for (std::size_t i = 0; i + 1 < pinv.size(); i += 2) {
    const long j = std::stol(pinv[i]);
    const double w = num(pinv[i + 1]);
    EXPECT_NEAR(panel->logNormalsPinv->get(j / kTargets, j % kTargets), w, 1e-9 * std::max(1.0, std::fabs(w)));
  }
  // The reduced panel's factors carry a sign per eigen-sample; their product
  // does not.
  const std::vector<std::string> proj = field("pon_projection");
  // Triples of row, column and value. Only the listed elements of the targets x targets product
  // are worked out, each as a sum over the k eigen-samples.
  for (std::size_t i = 0; i + 2 < proj.size(); i += 3) {
    const int r = std::stoi(proj[i]), c = std::stoi(proj[i + 1]);
    double got = 0;
    for (int e = 0; e < k; ++e) got += panel->reducedPon->get(r, e) * panel->reducedPonPinv->get(e, c);
    EXPECT_NEAR(got, num(proj[i + 2]), 1e-9);
  }

  TargetWeightMatrix tumor = matrixOf(kTargets, 1, cnvtest::tumorCounts(32, kTargets));
  const TargetWeightMatrix before = tumor;
  std::unique_ptr<TangentResult> r = tangentNormalize(tumor, *panel);
  EXPECT_EQ(tumor.toRowMajorArray(), before.toRowMajorArray());  // input untouched
  const std::vector<std::string> beta = field("tumor_beta_abs");
  ASSERT_EQ(r->betaHats.rows(), k);
  // A flipped eigen-sample flips its coefficient too, so only magnitudes can be compared. The
  // tangent normals below need no such care, as the two signs cancel.
  for (int e = 0; e < k; ++e) EXPECT_NEAR(std::fabs(r->betaHats.get(e, 0)), num(beta[e]), 1e-9);
  const std::vector<std::string> tangent = field("tumor_tangent");
  for (std::size_t i = 0; i + 1 < tangent.size(); i += 2) {
    const int t = std::stoi(tangent[i]);
    const double w = num(tangent[i + 1]);
    EXPECT_NEAR(r->tangentNormals.get(t, 0), w, 1e-9 * std::max(1.0, std::fabs(w))) << "target " << t;
  }
  // The listed targets are only a selection; the sum of squares brings in all of them.
  double squares = 0;
  for (int t = 0; t < kTargets; ++t) squares += r->tangentNormals.get(t, 0) * r->tangentNormals.get(t, 0);
  EXPECT_NEAR(squares, num(field("tumor_tangent_sum_squares")[0]), 1e-9 * squares);
  // An empty target keeps its floored log ratio: it takes no part in the
  // projection but stays in the signal.
  EXPECT_LT(r->normalized.get(7, 0), -28.897352853986263);
  EXPECT_LT(r->tangentNormals.get(7, 0), -28);
}

TEST_F(SimulatedPanel, SampleInThePanelsSpanHasTangentNormalsOfZero) {
  const TargetWeightMatrix ln = logRatios(counts_);
  // Keeping every eigen-sample, every normal lies in the reduced panel's span.
  std::unique_ptr<PanelOfNormals> panel = createPanelOfNormals(ln, kSamples);
  ASSERT_EQ(panel->numEigenSamples, kSamples);
  for (int s : {0, 17, kSamples - 1}) {
    SCOPED_TRACE("sample " + std::to_string(s));
    // The sample goes in as raw counts, not as a column of ln, because tangentNormalize takes the
    // log ratios itself, as it did for the panel's input.
    TargetWeightMatrix one = matrixOf(kTargets, 1, counts_.getColumn(s));
    std::unique_ptr<TangentResult> r = tangentNormalize(one, *panel);
    double worst = 0;
    for (int t = 0; t < kTargets; ++t) worst = std::max(worst, std::fabs(r->tangentNormals.get(t, 0)));
    EXPECT_LT(worst, 1e-9);
  }
  // One target fewer than the panel has. std::invalid_argument is a logic_error, so
  // expectRuntimeError wouldn't catch it.
  TargetWeightMatrix shorter(kTargets - 1, 1);
  try {
    tangentNormalize(shorter, *panel);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid matrix dimension.");
  }
}

TEST(PanelOfNormalsTest, DumpTextWritesNineFiles) {
  TargetWeightMatrix m(RowMajorMatrix(4, 2, {1, 2, 3, 5, 4, 3, 2, 2}));
  std::unique_ptr<PanelOfNormals> panel = createPanelOfNormals(m, 1);
  // Set by hand so that the text of the variance file is known exactly.
  panel->targetVariances = {0.5, 0.25, 1, 2};
  TempDir dir;
  const std::string prefix = dir.file("pon");
  panel->dumpText(prefix);
  // No targets were set on the matrix, yet the target list files must be written as well.
  for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt",
                             "_singular.txt", "_targetVar.txt", "_targetFactor.txt",
                             "_logNormTargetList.txt", "_rawTargetList.txt", "_targetList.txt"})
    EXPECT_TRUE(std::filesystem::exists(prefix + suffix)) << suffix;
  EXPECT_EQ(readFile(prefix + "_targetVar.txt"), "0.5\n0.25\n1\n2\n");
  // The inverse is samples x targets, so it has one line for each of the 2 samples, while the
  // reduced counts have one for each of the 4 targets.
  EXPECT_EQ(splitLines(readFile(prefix + "_inverse.txt")).size(), 2u);
  EXPECT_EQ(splitLines(readFile(prefix + "_reduced_counts.txt")).size(), 4u);
}

}  // namespace
