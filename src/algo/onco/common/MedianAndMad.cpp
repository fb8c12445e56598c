// MedianAndMad.cpp: median and median absolute deviation.
#include "algo/onco/common/MedianAndMad.h"

#include <algorithm>
#include <cmath>

namespace onco {

// Sorts the values to take their median, then sorts the absolute distances from it to take the
// median of those.
void computeMedianAndMad(std::vector<std::uint64_t>& values, double& median, double& mad) {
  if (values.empty()) {
    median = mad = -1;
    return;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) {
    median = static_cast<double>(values[n / 2]);
  } else {
    const float sum = static_cast<float>(values[n / 2 - 1] + values[n / 2]);
    median = static_cast<double>(sum * 0.5f);
  }
  std::vector<double> dev(n);
  for (std::size_t i = 0; i < n; ++i) dev[i] = std::fabs(median - static_cast<double>(values[i]));
  std::sort(dev.begin(), dev.end());
  // For 1, 2, 4, 10 the median is 3, the sorted distances are 1, 1, 2, 7 and the result is 1.5.
  mad = n % 2 == 1 ? dev[n / 2] : (dev[n / 2 - 1] + dev[n / 2]) / 2;
}

}  // namespace onco
