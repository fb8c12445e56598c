// PairHMMTables.h: the Phred lookups that turn a read's qualities into the
// pair-HMM's per-position probabilities, in double and float twins, filled
// before main and read-only afterwards (safe from any thread).
#pragma once
#include <cstdint>

namespace pairhmm {

namespace phmm_tables {

inline constexpr int kQualCount = 128;  // Phred values 0..127
inline constexpr int kMatchToMatchMax = 254;
inline constexpr int kMatchToMatchCount = (kMatchToMatchMax + 1) * (kMatchToMatchMax + 2) / 2;

// 10^(-q/10); the float twin uses the single-precision power.
extern const double* const qualError;
extern const float* const qualErrorF;
// For lo <= hi <= 254, entry hi * (hi + 1) / 2 + lo: 1 - 10^(-lo/10) - 10^(-hi/10)
// (the second term dropped when hi - lo > 80), floored at 0.
extern const double* const matchToMatch;
extern const float* const matchToMatchF;

inline int matchToMatchIndex(int a, int b) {
  int hi = a < b ? b : a;
  int lo = a < b ? a : b;
  return hi * (hi + 1) / 2 + lo;
}

}  // namespace phmm_tables

}  // namespace pairhmm
