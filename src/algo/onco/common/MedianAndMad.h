// MedianAndMad.h: the median and median absolute deviation of read offsets,
// the spread test of the tumor-normal callers' ALT reads.
#pragma once
#include <cstdint>
#include <vector>

namespace onco {

// Sorts `values` in place. An empty vector gives median -1 and mad -1. An
// even count's median is the two middle values summed and halved in single
// precision (exact for offsets below 2^24); the deviations' median is not
// scaled to a standard deviation.
void computeMedianAndMad(std::vector<std::uint64_t>& values, double& median, double& mad);

}  // namespace onco
