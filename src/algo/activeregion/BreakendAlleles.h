// BreakendAlleles.h: single-breakend alleles from the soft-clipped ends of
// haplotypes: their VCF text and the BNDHAP value that names the haplotype
// they come from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Haplotype;
struct Allele;

namespace activeregion {

// VarMap alt codes of the twin callers (held in the alt allele's `extra` until
// site genotyping overwrites it).
enum BreakendCode : std::int32_t {
  kEntrySubstitution = 0,
  kEntryIndel = 1,
  kEntryLeadingBreakend = 2,   // the unaligned part begins the haplotype
  kEntryTrailingBreakend = 3,  // the unaligned part ends it
};

// True when the allele text begins or ends with '.'.
bool isBreakendAllele(const Allele& allele);

// Writes the breakend allele of a clipped end to `out` (alt.length + 1 bytes)
// and returns its length: "." + alt without its last base + R for a leading
// end, R + alt without its first base + "." for a trailing one.
std::int32_t writeBreakendAllele(char* out, const char* alt, std::int32_t altLength, char refBase, bool leading);

// The haplotype (of `list`, in order) that best stands for the allele in
// column k of the nR x W read-allele matrix: the one with the largest sum of
// read-haplotype likelihoods (nR x nH) over the reads that favour column k by
// at least 0.2 over every other column (NaN entries count as favouring it;
// reads with a NaN first column are skipped). Ties, and sums that are all -inf,
// go to the earlier haplotype; -1 only for an empty list.
std::int32_t bestAlleleHaplotype(std::size_t k, std::size_t W, std::size_t nR, std::size_t nH,
                                 const std::vector<std::int32_t>& list, const double* readHap,
                                 const double* readAllele);

// "aligned bases|CIGAR" of the haplotype behind a breakend allele of length
// `alleleLength`: the haplotype without its alleleLength - 2 unaligned bases.
std::string bndHapValue(const Haplotype& hap, const Allele& allele);

}  // namespace activeregion
