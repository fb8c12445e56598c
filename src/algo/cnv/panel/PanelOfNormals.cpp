// PanelOfNormals.cpp: building a panel from the decomposition, and its text dump.
#include "algo/cnv/panel/PanelOfNormals.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "algo/cnv/counts/TextFiles.h"
#include "algo/cnv/math/SvdMatrix.h"

namespace cnv {

namespace {

// Builds a panel from a log-ratio matrix by two decompositions in a row, and writes a panel out as
// text. The first decomposition yields the pseudo-inverse, the singular values and the low-rank
// matrix; the second runs on that low-rank matrix just for its pseudo-inverse. The results are
// then moved out of both decompositions into the panel, so this has to be the last use of them.
void decomposeOrThrow(SvdMatrix& svd, std::vector<double>& a) {
  // The count is tested before the first singular value is read. The negated >= also rejects a
  // NaN, which a plain < 1e-9 would let through.
  if (!svd.decompose(a, 'S', 'S') || svd.numSingularValues() == 0 ||
      !(std::fabs(svd.singularValues()[0]) >= 1e-9))
    throw std::runtime_error("Failed to perform SVD on the target coverage matrix.");
  if (!svd.computePseudoInverse()) throw std::runtime_error("Failed to calculate pseudo-inverse.");
}

void dumpMatrix(const Matrix* m, const std::string& path) {
  // A member that was not set still goes through the writer as a 0 x 0 matrix, so its file is
  // created.
  if (m != nullptr)
    writeMatrixText(*m, path, "", {});
  else
    writeMatrixText(RowMajorMatrix(0, 0), path, "", {});
}

}  // namespace

std::unique_ptr<PanelOfNormals> createPanelOfNormals(const TargetWeightMatrix& logRatios,
                                                     int numEigenSamples) {
  const int t = logRatios.rows();
  const int s = logRatios.cols();
  SvdMatrix first(t, s);
  {
    // The decomposition works on its own column-major copy, in place.
    std::vector<double> a = logRatios.toColumnMajorArray();
    decomposeOrThrow(first, a);
  }
  // Assigning a fresh vector gives the memory back, where clear() would keep it. The steps that
  // follow must do without vt.
  first.vt() = std::vector<double>();
  if (!first.computeLowRank(numEigenSamples) || first.rank() == 0)
    throw std::runtime_error("Failed to get low rank target weight matrix.");
  // Taken from the result, not from numEigenSamples, which may be zero or negative to leave the
  // choice to computeLowRank.
  const int k = first.rank();

  SvdMatrix second(t, k);
  // A copy, because the decomposition overwrites its input and the low-rank matrix itself is still
  // needed as the reduced panel.
  std::vector<double> reduced = first.lowRank();
  decomposeOrThrow(second, reduced);

  auto panel = std::make_unique<PanelOfNormals>();
  panel->numTargets = t;
  panel->numSamples = s;
  panel->numSingularValues = std::min(t, s);
  panel->numEigenSamples = k;
  panel->logNormalsPinv = std::make_unique<RowMajorMatrix>(
      s, t, ColumnMajorMatrix(s, t, std::move(first.pinv())).toRowMajorArray());
  panel->singularValues = std::move(first.singularValues());
  panel->reducedPon = std::make_unique<ColumnMajorMatrix>(t, k, std::move(first.lowRank()));
  panel->reducedPonPinv = std::make_unique<ColumnMajorMatrix>(k, t, std::move(second.pinv()));
  panel->rawTargets = logRatios.targets();
  return panel;
}

std::vector<std::string> PanelOfNormals::dumpNames(const std::string& prefix) {
  std::vector<std::string> names;
  // dumpText picks these names by position, so the order here and the indexes there have to change
  // together.
  for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt", "_singular.txt",
                             "_targetVar.txt", "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt",
                             "_targetList.txt"})
    names.push_back(prefix + suffix);
  return names;
}

void PanelOfNormals::dumpText(const std::string& prefix) const {
  const std::vector<std::string> names = dumpNames(prefix);
  dumpMatrix(logNormalsPinv.get(), names[0]);
  dumpMatrix(reducedPon.get(), names[1]);
  dumpMatrix(reducedPonPinv.get(), names[2]);
  writeValueList(names[3], singularValues);
  // At most numTargets entries are written: five variances with three targets give three lines'
  // worth of values, and a shorter or empty vector is written as it is.
  std::vector<double> variances(targetVariances.begin(),
                                targetVariances.begin() +
                                    std::min<std::size_t>(targetVariances.size(),
                                                          static_cast<std::size_t>(numTargets)));
  writeValueList(names[4], variances);
  std::vector<double> factors(targetFactors.begin(),
                              targetFactors.begin() +
                                  std::min<std::size_t>(targetFactors.size(),
                                                        static_cast<std::size_t>(numTargets)));
  writeValueList(names[5], factors);
  static const std::vector<NamedInterval> kNone;
  writeTargetList(names[6], logNormals ? logNormals->targets() : kNone);
  writeTargetList(names[7], rawTargets);
  writeTargetList(names[8], fntControlMatrix ? fntControlMatrix->targets() : kNone);
}

}  // namespace cnv
