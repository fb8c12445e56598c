// TangentResult.cpp: the steps of tangent normalisation and the result's files.
#include "algo/cnv/panel/TangentResult.h"

#include <cmath>

#include "algo/cnv/counts/TextFiles.h"
#include "algo/cnv/panel/PanelOfNormals.h"

namespace cnv {

namespace {
// log2(1e-9): the floor of a log ratio, and the level below which a value is
// left out of the projection.
constexpr double kLogFloor = -29.897352853986263;
// Sits one above the floor, so ratios clamped to the floor still fall at or below it when centring
// moves them up slightly.
constexpr double kProjectionFloor = kLogFloor + 1.0;
}  // namespace

std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& counts,
                                                const PanelOfNormals& panel) {
  TargetWeightMatrix n = counts;
  // Means are taken from the untouched copy before the loop overwrites it with logarithms.
  const std::vector<double> means = n.columnMeans();
  for (int r = 0; r < n.rows(); ++r)
    for (int c = 0; c < n.cols(); ++c) {
      const double ratio = n.get(r, c) / means[c];
      n.set(r, c, ratio < 1e-9 ? kLogFloor : std::log2(ratio));
    }
  const std::vector<double> medians = n.getColumnMedians();
  for (int r = 0; r < n.rows(); ++r)
    for (int c = 0; c < n.cols(); ++c) n.set(r, c, n.get(r, c) - medians[c]);

  auto result = std::make_unique<TangentResult>();
  {
    // Only this copy has its very low values replaced by 0, the centred median, so they do not
    // steer the coefficients. The matrix n keeps them, and they remain in the tangent normals.
    ColumnMajorMatrix p(n.rows(), n.cols(), n.toColumnMajorArray());
    for (double& v : p.data())
      if (v <= kProjectionFloor) v = 0.0;
    result->betaHats = RowMajorMatrix(panel.reducedPonPinv->rows(), n.cols());
    panel.reducedPonPinv->multiply(p, result->betaHats);
  }
  // The pseudo-inverse turned T x samples into K x samples of coefficients; multiplying by the
  // reduced panel brings them back to T x samples, the shape the subtraction needs.
  RowMajorMatrix projection(panel.reducedPon->rows(), n.cols());
  panel.reducedPon->multiply(result->betaHats, projection);
  // The projection serves as both operand and destination, which saves a third matrix of that
  // size; its old content is gone afterwards.
  n.subtract(projection, projection);
  result->tangentNormals = std::move(projection);
  result->counts = counts;
  // Moved last, as the subtraction above still needs n.
  result->normalized = std::move(n);
  return result;
}

void TangentResult::write(const std::string& prefix, bool debugFiles) const {
  std::string header = "contig\tstart\tstop\tname";
  for (const std::string& name : counts.sampleNames()) header += "\t" + name;
  std::vector<std::string> labels;
  labels.reserve(counts.targets().size());
  // Starts are stored 0-based, so one is added and the end is written as it is: 99 to 200 becomes
  // 100 to 200.
  for (const NamedInterval& t : counts.targets())
    labels.push_back(std::string(t.contig) + "\t" + std::to_string(t.start + 1u) + "\t" +
                     std::to_string(t.end) + "\t" + t.name);
  writeMatrixText(tangentNormals, prefix + ".tn.tsv", header, labels);
  if (debugFiles) {
    // Rows here are eigen-samples and not targets, so neither the target labels nor the header
    // would fit them.
    writeMatrixText(betaHats, prefix + ".betaHats.txt", "", {});
    writeMatrixText(normalized, prefix + ".preTangent.txt", header, labels);
  }
}

}  // namespace cnv
