// PairHMMCells.h (private to the pair-HMM engines): the per-cell rules shared
// by the scalar kinds and the single-cell steps of the vector kinds. All of it
// has internal linkage, so a vector unit's copy compiled for its
// instruction set never stands in for the scalar one.
#pragma once
#include "algo/pairhmm/PairHMMTables.h"

#include <cstddef>
#include <cstdint>

namespace pairhmm {

namespace phmm_cells {
namespace {

// 2^120 and log10 of it in double and float.
inline constexpr double kScale = 1.329227995784916e36;
inline constexpr double kLog10ScaleD = 36.12359947967774;
inline constexpr double kLog10ScaleF = static_cast<double>(static_cast<float>(36.12359947967774));

// A read base and a haplotype base match when equal or when either is 'N'
// (upper case only; the comparison is byte-wise).
inline bool basesMatch(char a, char b) { return a == b || a == 'N' || b == 'N'; }

template <typename T>
struct Phred;
template <>
struct Phred<double> {
  static double error(int q) { return phmm_tables::tables().qualError[q]; }
  static double matchToMatch(int a, int b) { return phmm_tables::tables().matchToMatch[phmm_tables::matchToMatchIndex(a, b)]; }
  static constexpr double log10Scale = kLog10ScaleD;
};
template <>
struct Phred<float> {
  static float error(int q) { return phmm_tables::tables().qualErrorF[q]; }
  static float matchToMatch(int a, int b) { return phmm_tables::tables().matchToMatchF[phmm_tables::matchToMatchIndex(a, b)]; }
  static constexpr double log10Scale = kLog10ScaleF;
};

// The probabilities of one read position from its Phred values (0..127).
template <typename T>
struct PositionValues {
  T matchPrior, mismatchPrior, mm, im, mi, ii, md, dd;
  PositionValues(int baseQual, int insQual, int delQual, int gcp) {
    T gcpError = Phred<T>::error(gcp);
    mm = Phred<T>::matchToMatch(insQual, delQual);
    im = T(1) - gcpError;
    mi = Phred<T>::error(insQual);
    ii = gcpError;
    md = Phred<T>::error(delQual);
    dd = gcpError;
    matchPrior = T(1) - Phred<T>::error(baseQual);
    mismatchPrior = Phred<T>::error(baseQual) / T(3);
  }
};

// Sizes in elements of T of the buffer blocks.
inline std::size_t cellCount(int maxReadLen, int maxHapLen) {
  return (static_cast<std::size_t>(maxReadLen) + 1) * (static_cast<std::size_t>(maxHapLen) + 1);
}

}  // namespace
}  // namespace phmm_cells

}  // namespace pairhmm
