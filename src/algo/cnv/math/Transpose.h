// Transpose.h: cache-friendly transposition of dense double arrays, shared by
// the matrix conversions and the panel file. Private to algo/cnv.
#pragma once
#include <algorithm>
#include <cstddef>

namespace cnv {

// Tiles of this many rows and columns fit in the first-level cache on both
// sides of the copy, so a large matrix is turned in one pass at memory speed
// instead of a cache miss per element.
inline constexpr std::size_t kTransposeTile = 32;

// dst (cols x rows, row by row) = the transpose of src (rows x cols, row by row).
inline void transposeInto(const double* src, std::size_t rows, std::size_t cols, double* dst) {
  for (std::size_t r0 = 0; r0 < rows; r0 += kTransposeTile) {
    const std::size_t r1 = std::min(rows, r0 + kTransposeTile);
    for (std::size_t c0 = 0; c0 < cols; c0 += kTransposeTile) {
      const std::size_t c1 = std::min(cols, c0 + kTransposeTile);
      for (std::size_t c = c0; c < c1; ++c)
        for (std::size_t r = r0; r < r1; ++r) dst[c * rows + r] = src[r * cols + c];
    }
  }
}

}  // namespace cnv
