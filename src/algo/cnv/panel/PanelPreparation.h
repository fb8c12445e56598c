// PanelPreparation.h: the two fixed procedures that turn the normalised read
// counts of normal samples into the matrix a panel of normals decomposes.
#pragma once
#include <vector>

namespace cnv {

class TargetWeightMatrix;

// Rounds every value (four significant digits below 1, three decimals from 1
// on), removes the targets whose median lies below the percentile `p` of all
// target medians (by more than a relative 1e-5), divides every row by its
// median (a zero median makes the row zero) and returns those medians, one per
// kept row. Changes `counts` in place. Prints the summary line on stderr, more
// with a `debugLevel` of 1 and more. Throws std::runtime_error when no target
// is left.
std::vector<double> filterLowMedianTargets(TargetWeightMatrix& counts, double p, int debugLevel = 0);

// In place, in this order: removes samples with more than
// ceil(zeroSamplePercent% of the targets) zeros (|value| < 1e-10), then targets
// with more than ceil(zeroTargetPercent% of the samples) zeros, then samples
// whose median lies outside the [outlierPercent, 100 - outlierPercent]
// percentiles of the sample medians; removes the targets left with no
// non-zero value, sets every other zero to its row's median of non-zero
// values, clamps the values to the [truncatePercent, 100 - truncatePercent]
// percentiles of all values, and turns them into log2 ratios to their column
// median, centred on the median of the column medians. Messages name rows and
// columns by their position when the step began, at a `debugLevel` of 1 and
// more. Throws std::runtime_error when no sample or no target is left.
void preparePanel(TargetWeightMatrix& matrix, double zeroSamplePercent, double zeroTargetPercent, double outlierPercent,
                  double truncatePercent, int debugLevel = 0);

}  // namespace cnv
