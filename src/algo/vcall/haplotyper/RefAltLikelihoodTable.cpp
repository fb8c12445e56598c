// RefAltLikelihoodTable.cpp: the rows of the reference-versus-alternative table.
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"

#include <cmath>

namespace {

// log10 P(reference base | j of Q copies non-reference) for error e; `third`
// splits the error among the three other bases.
void fillRow(double* out, int Q, double e, bool third) {
  const double wrong = third ? e / 3 : e;
  for (int j = 0; j <= Q; ++j) {
    if (j == 0)
      out[j] = std::log10(1 - e);
    else if (j == Q)
      out[j] = std::log10(wrong);
    else
      out[j] = std::log10(((Q - j) * (1 - e) + j * wrong) / Q);
  }
}

}  // namespace

void RefAltLikelihoodTable::build(int ploidy) {
  ploidy_ = ploidy;
  const std::size_t width = static_cast<std::size_t>(ploidy) + 1;
  const bool haploid = ploidy < 2;
  buffer_.assign(257 * width + (haploid ? 256 * 3 : 0), 0.0);
  offsets_.assign(514, 0);
  for (int q = 0; q < 256; ++q) {
    offsets_[q] = q * width;
    fillRow(buffer_.data() + offsets_[q], ploidy, std::pow(10.0, -q / 10.0), true);
  }
  reversed_.assign(256 * width, 0.0);
  for (std::size_t i = 0; i < 256 * width; i += width)
    for (std::size_t m = 0; m < width; ++m) reversed_[i + m] = buffer_[i + width - 1 - m];
  offsets_[kFixedErrorRow] = 256 * width;
  fillRow(buffer_.data() + offsets_[kFixedErrorRow], ploidy, std::pow(10.0, -4.5), false);
  for (int q = 0; q < 256; ++q) {
    if (!haploid) {
      offsets_[kActivityRow + q] = offsets_[q];
      continue;
    }
    // Haploid samples are seen as diploid while activity is detected.
    offsets_[kActivityRow + q] = 257 * width + q * 3;
    fillRow(buffer_.data() + offsets_[kActivityRow + q], 2, std::pow(10.0, -q / 10.0), true);
  }
}
