// VarMap.h: the candidate alleles of one active region, by position.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "readdata/vcf/Allele.h"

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

}  // namespace activeregion
