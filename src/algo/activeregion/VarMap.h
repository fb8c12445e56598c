// VarMap.h: the candidate alleles of one active region, by position.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "readdata/vcf/Allele.h"

class Haplotype;

namespace activeregion {

// One candidate allele of a region: the haplotype that carries it (-1 for a
// given allele), its reference span and its alternative bases. The bases
// point into the region's haplotypes, reference or given VCF lines, which
// must outlive the entry.
struct VarEntry {
  std::int32_t haplotype = -1;
  Allele ref;
  Allele alt;
};

// Candidate alleles by 0-based position, in insertion order per position.
using VarMap = std::map<std::uint32_t, std::vector<VarEntry>>;

// Adds haplotype `index`'s events against `ref` to `varMap`: those whose type
// `variantTypes` selects (1 substitutions, 2 indels, 8 soft-clipped ends) and
// whose bases are all A, C, G, T; with `given`, only at positions the map
// already holds. Two events of the haplotype at one position make one entry
// with the larger lengths of both, except a soft-clipped end, which stays an
// entry of its own. The alt's `extra` holds the entry's BreakendCode.
void addHaplotypeEvents(const Haplotype& hap, std::int32_t index, const Haplotype& ref, bool given,
                        VarMap& varMap, std::uint32_t variantTypes);

}  // namespace activeregion
