// BreakendAlleles.cpp: breakend allele texts, the haplotype that represents
// an allele, and its BNDHAP value.
#include "algo/activeregion/BreakendAlleles.h"

#include <cmath>
#include <cstring>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "readdata/vcf/Allele.h"

namespace activeregion {

bool isBreakendAllele(const Allele& a) {
  return a.length > 0 && a.bases != nullptr && (a.bases[0] == '.' || a.bases[a.length - 1] == '.');
}

// With alt ACGT and refBase G, a leading end gives ".ACGG" and a trailing one "GCGT.". The length
// n must be at least 1, since n - 1 is used as a copy size, and no terminator is written.
std::int32_t writeBreakendAllele(char* out, const char* alt, std::int32_t n, char refBase, bool leading) {
  if (leading) {
    out[0] = '.';
    std::memcpy(out + 1, alt, static_cast<std::size_t>(n - 1));
    out[n] = refBase;
  } else {
    out[0] = refBase;
    std::memcpy(out + 1, alt + 1, static_cast<std::size_t>(n - 1));
    out[n] = '.';
  }
  return n + 1;
}

std::int32_t bestAlleleHaplotype(std::size_t k, std::size_t W, std::size_t nR, std::size_t nH,
                                 const std::vector<std::int32_t>& list, const double* readHap,
                                 const double* readAllele) {
  if (list.empty()) return -1;
  std::vector<double> sums(nH, 0.0);
  for (std::size_t r = 0; r < nR; ++r) {
    const double* row = readAllele + r * W;
    if (std::isnan(row[0])) continue;
    const double b = row[k];
    bool supports = true;
    for (std::size_t j = 0; j < W && supports; ++j)
      if (j != k && !std::isnan(row[j]) && !(row[j] <= b - 0.2)) supports = false;
    if (!supports) continue;
    for (std::int32_t h : list) sums[static_cast<std::size_t>(h)] += readHap[r * nH + static_cast<std::size_t>(h)];
  }
  // The first of the list unless a later one is strictly larger: when every
  // supporting read gives -inf, the allele still names a haplotype.
  std::int32_t best = list.front();
  for (std::int32_t h : list)
    if (sums[static_cast<std::size_t>(h)] > sums[static_cast<std::size_t>(best)]) best = h;
  return best;
}

std::string bndHapValue(const Haplotype& hap, const Allele& allele) {
  // Two characters of the allele are the dot and the reference base; the rest is unaligned. For
  // ".ACGG" that leaves 3, so a 10-base haplotype yields its last 7 bases; a trailing allele of
  // the same length yields the first 7.
  const std::size_t unaligned = allele.length >= 2 ? static_cast<std::size_t>(allele.length - 2) : 0;
  const std::size_t n = hap.len > unaligned ? hap.len - unaligned : 0;
  const char* from = allele.bases[0] == '.' ? hap.bases + (hap.len - n) : hap.bases;
  return std::string(from, n) + "|" + cigarElementsToString(hap.cigar);
}

}  // namespace activeregion
