// PanelOfNormals.h: the panel of normals in memory: the pseudo-inverse of the
// decomposed log-ratio matrix of normal samples, its singular values, the
// reduced panel of leading eigen-samples with its pseudo-inverse, and the
// matrices and target lists that panel creation keeps with it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/math/Matrix.h"

namespace cnv {

// A plain aggregate: panel creation fills it in steps (decomposition here, the
// target variances, factors, raw targets and the two matrices by its driver),
// and the file reader fills it at once. A null matrix or an empty vector is a
// member that was never set; a file leaves it out.
struct PanelOfNormals {
  int numTargets = 0;          // T: rows of the decomposed matrix
  int numSamples = 0;          // S: its columns
  int numSingularValues = 0;   // min(T, S); -1 when loaded from a file without them
  int numEigenSamples = 0;     // K
  // S x T; kept row by row, the file's orientation, as only the file and
  // the dump read it.
  std::unique_ptr<RowMajorMatrix> logNormalsPinv;
  std::vector<double> singularValues;
  std::unique_ptr<ColumnMajorMatrix> reducedPon;      // T x K
  std::unique_ptr<ColumnMajorMatrix> reducedPonPinv;  // K x T
  std::vector<double> targetVariances;                // T entries
  std::vector<NamedInterval> rawTargets;
  std::vector<double> targetFactors;
  std::unique_ptr<TargetWeightMatrix> fntControlMatrix;  // normalised counts
  std::unique_ptr<TargetWeightMatrix> logNormals;        // the decomposed matrix
  double version = 6.0;

  // Writes nine text files "<prefix>_inverse.txt", "_reduced_counts.txt",
  // "_reduced_counts_inverse.txt", "_singular.txt", "_targetVar.txt",
  // "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt" and
  // "_targetList.txt"; members that are not set give empty files. Throws as the
  // text writers do.
  void dumpText(const std::string& prefix) const;
  // The files dumpText(prefix) writes.
  static std::vector<std::string> dumpNames(const std::string& prefix);
};

// Decomposes `logRatios` (targets x samples), keeps `numEigenSamples` eigen-
// samples (<= 0: chosen from the singular values) and returns the panel with
// its pseudo-inverses; rawTargets are the matrix's targets. Throws
// std::runtime_error "Failed to perform SVD on the target coverage matrix.",
// "Failed to calculate pseudo-inverse." or "Failed to get low rank target
// weight matrix.".
std::unique_ptr<PanelOfNormals> createPanelOfNormals(const TargetWeightMatrix& logRatios,
                                                     int numEigenSamples);

}  // namespace cnv
