// QualityTable.h: the per-base-quality error constants of Somalyx's
// small-variant detector, one row per Phred quality 0 to 256.
#pragma once
#include <array>

namespace onco {

// With e = 10^(-q/10), row q holds: [0] log10(1 - e); [1] log10(0.5(1 - e) +
// 0.5 e/3) (a log10 sum, as the likelihoods add); [2] log10(e/3); [3] 1 - e;
// [4] (1 - e)/3; [5] e/3; [6] log10(2(1 - e)/3). Row 0 has [0] = -infinity.
// Built on first use; read-only afterwards, so any thread may read it.
using NovoQualityRow = std::array<double, 7>;
const std::array<NovoQualityRow, 257>& novoQualityTable();

}  // namespace onco
