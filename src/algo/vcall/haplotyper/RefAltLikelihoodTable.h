// RefAltLikelihoodTable.h: per-base-quality log10 probabilities that a read
// shows the reference base, for each number of non-reference copies of a
// genotype; read by the haplotype callers' activity detection.
#pragma once
#include <cstdint>
#include <vector>

// Built once by the algorithm, then read without locks by every engine.
class RefAltLikelihoodTable {
 public:
  static constexpr int kFixedErrorRow = 256;
  static constexpr int kActivityRow = 257;  // row kActivityRow + q for quality q

  // Rows 0..255: quality q with ploidy P (P + 1 values, j non-reference
  // copies at j); row 256: the fixed error 10^-4.5; rows 257 + q: the
  // activity rows, with ploidy max(2, P) (rows 0..255 themselves for P >= 2).
  void build(int ploidy);

  const double* row(int i) const { return buffer_.data() + offsets_[static_cast<std::size_t>(i)]; }
  // Rows 0..255 back to back: row(q) is qualityRows() + q * (P + 1), and the
  // same row in reverse order is reversedRows() + q * (P + 1).
  const double* qualityRows() const { return buffer_.data(); }
  const double* reversedRows() const { return reversed_.data(); }
  const double* activityRow(int quality) const { return row(kActivityRow + quality); }
  // Values per activity row: max(2, P) + 1.
  int activityWidth() const { return ploidy_ < 2 ? 3 : ploidy_ + 1; }

 private:
  std::vector<double> buffer_;
  std::vector<double> reversed_;  // rows 0..255, each reversed
  std::vector<std::size_t> offsets_;  // 514 rows
  int ploidy_ = 0;
};

// Adds a table row to a position's genotype values: in order for a base that
// supports the reference, reversed for one that does not.
inline void addLikelihoodRow(double* gl, const double* row, int width, bool reversed) {
  if (reversed)
    for (int m = 0; m < width; ++m) gl[m] += row[width - 1 - m];
  else
    for (int m = 0; m < width; ++m) gl[m] += row[m];
}
