// TangentResult.h: tangent normalisation of read counts against a panel of
// normals, and the files it writes.
#pragma once
#include <memory>
#include <string>

#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/math/Matrix.h"

namespace cnv {

struct PanelOfNormals;

struct TangentResult {
  RowMajorMatrix tangentNormals{0, 0};  // T x samples: the signal left after projection
  RowMajorMatrix betaHats{0, 0};        // K x samples: coordinates in the reduced panel
  TargetWeightMatrix counts{0, 0};      // a copy of the input counts
  TargetWeightMatrix normalized{0, 0};  // T x samples: centred log2 ratios (pre-tangent)

  // Writes "<prefix>.tn.tsv": the header "contig\tstart\tstop\tname" followed by
  // every sample name, then per target its contig, 1-based start, end and name
  // and its tangent normals. With `debugFiles` also "<prefix>.betaHats.txt"
  // (bare values) and "<prefix>.preTangent.txt" (the pre-tangent values, laid out
  // as the tangent normals). Throws as the text writers do.
  void write(const std::string& prefix, bool debugFiles = false) const;
};

// `counts` must hold the panel's targets in the panel's order (align them first)
// and be divided by the target factors already; it is not changed. Each column
// becomes log2(value / column mean) (log2 of 1e-9 for ratios below 1e-9),
// centred on its median; the panel's projection of it, leaving out values at
// or below log2(1e-9) + 1, is subtracted. Throws std::invalid_argument
// "Invalid matrix dimension." when the row count is not the panel's.
std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& counts,
                                                const PanelOfNormals& panel);

}  // namespace cnv
