// OrderStatistics.h: medians, percentiles and standard deviations of the
// copy-number code. Order statistics are found by selection (repeated
// partitioning around a pivot at 60 % of the range), never by sorting.
#pragma once
#include <span>
#include <vector>

namespace cnv {

// Rearranges values[lo..hi] (inclusive) around the value at `pivot` and returns
// its final index: nothing larger stands before it, nothing smaller after it.
// A NaN pivot value returns `pivot` without moving anything. Throws
// std::invalid_argument when `pivot` lies outside lo..hi.
int partitionArray(double* values, int lo, int hi, int pivot);

// The value that would stand at absolute index k if values[first, end) were
// sorted ascending; reorders that range in place. NaN when a NaN is met as a
// pivot. The range must not be empty.
double selectKth(double* values, int first, int end, int k);

// Every statistic below is NaN for an empty input: callers that can meet one
// guard for it themselves.
//
// Three ways to hand over the values: a span of const values is copied and left
// untouched; a span of mutable values is worked on in place and left as a
// permutation of itself; a vector passed by rvalue is taken over and freed.
double median(std::span<const double> values);
double medianInPlace(std::span<double> values);
double median(std::vector<double>&& values);

// The percentile p (in percent) by the p(n+1)/100 position rule with linear
// interpolation between the neighbouring order statistics; p <= 0 gives the
// minimum, p >= 100 the maximum.
double percentile(std::span<const double> values, double p);
double percentileInPlace(std::span<double> values, double p);
double percentile(std::vector<double>&& values, double p);

// Sample standard deviation (divisor n - 1); NaN for fewer than two values.
double standardDeviation(std::span<const double> values);

}  // namespace cnv
