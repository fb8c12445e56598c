// PairHMMTables.h: the Phred lookups that turn a read's qualities into the
// pair-HMM's per-position probabilities, in double and float twins, filled on
// first use and read-only afterwards (safe from any thread).
#pragma once
#include <cstdint>

namespace pairhmm {

namespace phmm_tables {

inline constexpr int kQualCount = 128;  // Phred values 0..127
inline constexpr int kMatchToMatchMax = 254;
inline constexpr int kMatchToMatchCount = (kMatchToMatchMax + 1) * (kMatchToMatchMax + 2) / 2;

struct Tables {
  Tables();
  // 10^(-q/10); the float twin uses the single-precision power.
  double qualError[kQualCount];
  float qualErrorF[kQualCount];
  // For lo <= hi <= 254, entry hi * (hi + 1) / 2 + lo: 1 - 10^(-lo/10) -
  // 10^(-hi/10) (the second term dropped when hi - lo > 80), floored at 0.
  double matchToMatch[kMatchToMatchCount];
  float matchToMatchF[kMatchToMatchCount];
};

// Filled by the first caller (others wait), not before main: runs that never
// align a read to a haplotype do not pay the ~100,000 powers at start-up.
inline const Tables& tables() {
  static const Tables t;
  return t;
}

inline int matchToMatchIndex(int a, int b) {
  int hi = a < b ? b : a;
  int lo = a < b ? a : b;
  return hi * (hi + 1) / 2 + lo;
}

}  // namespace phmm_tables

}  // namespace pairhmm
