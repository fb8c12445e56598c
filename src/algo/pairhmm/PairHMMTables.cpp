// PairHMMTables.cpp: filling the Phred lookups of the pair-HMM.
#include "algo/pairhmm/PairHMMTables.h"

#include <cmath>

namespace pairhmm {

namespace phmm_tables {

Tables::Tables() {
  for (int q = 0; q < kQualCount; ++q) {
    qualError[q] = std::pow(10.0, -q / 10.0);
    qualErrorF[q] = std::pow(10.0f, static_cast<float>(-q) / 10.0f);
  }
  for (int hi = 0; hi <= kMatchToMatchMax; ++hi) {
    for (int lo = 0; lo <= hi; ++lo) {
      // 1 - x through log1p keeps the digits of the near-1 results.
      double x = std::pow(10.0, -lo / 10.0);
      if (hi - lo <= 80) x *= 1 + std::pow(10.0, -(hi - lo) / 10.0);
      double v = x >= 1 ? 0.0 : std::pow(10.0, std::log1p(-x) / std::log(10.0));
      matchToMatch[hi * (hi + 1) / 2 + lo] = v;
      matchToMatchF[hi * (hi + 1) / 2 + lo] = static_cast<float>(v);
    }
  }
}

}  // namespace phmm_tables

}  // namespace pairhmm
