// ReadMarks.h: the marks that leave a read out of a site. Entry 0 (REF) of a
// read's row of allele or haplotype likelihoods is NaN for such a read, and the
// sign of that NaN says why: negative, the read is unusable (too short, low
// mapping quality, a masked flag); positive, no allele models it well.
#pragma once
#include <cmath>
#include <limits>

namespace pairhmm {

// The sign is set bit-wise: arithmetic on NaN leaves its sign unspecified, so
// a mark is only ever made, and read, through these.
inline void markUnusableRead(double* row) {
  row[0] = std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);
}
inline void markPoorlyModelledRead(double* row) {
  row[0] = std::copysign(std::numeric_limits<double>::quiet_NaN(), 1.0);
}
// Either mark.
inline bool isReadLeftOut(const double* row) { return std::isnan(row[0]); }
inline bool isUnusableRead(const double* row) { return std::isnan(row[0]) && std::signbit(row[0]); }
inline bool isPoorlyModelledRead(const double* row) {
  return std::isnan(row[0]) && !std::signbit(row[0]);
}

}  // namespace pairhmm
