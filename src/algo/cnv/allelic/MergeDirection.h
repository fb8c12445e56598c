// MergeDirection.h: the comparisons that decide which neighbour a segment
// joins: medians of pairwise differences, the two-sample Kolmogorov-Smirnov
// statistic, and the weights built from them and from the gaps.
#pragma once
#include <utility>
#include <vector>

namespace cnv {

struct CnvSegment;

// The median of all x_i - y_j, found by selection over the sorted inputs
// without forming the |x| * |y| differences; NaN when either is empty or
// holds a NaN.
double medianOfDifferences(const std::vector<double>& x, const std::vector<double>& y);

// sup |F_x - F_y| of the two empirical distributions, ties included.
double kolmogorovSmirnovStatistic(std::vector<double> x, std::vector<double> y);

// (left, right) weights from the median differences of y against x and z.
std::pair<double, double> medianDifferenceWeights(const std::vector<double>& x, const std::vector<double>& y,
                                                  const std::vector<double>& z);
// The middle leans to the nearer neighbour.
std::pair<double, double> gapWeights(const CnvSegment& left, const CnvSegment& middle, const CnvSegment& right);

}  // namespace cnv
