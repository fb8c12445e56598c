// GivenRecord.h: the alleles of a record of a given-alleles VCF, as the
// callers that genotype given sites read them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFCache.h"

namespace activeregion {

// False for a record whose FILTER is neither "." nor "PASS". Otherwise `ref`
// is its REF text and `alts` holds its ALT pieces as they stand, in order
// (none for "."), each a slice of the record's line; a bracketed text of more
// than two bytes becomes its one-byte symbolic code (code 0 when unnamed).
// The callers judge which ALTs they can use.
bool givenRecordAlleles(const VCFCache::Event& e, Allele& ref, std::vector<Allele>& alts);

// The most given ALTs one site, or one active region, takes. Each becomes a
// haplotype that every read is scored against and, in an active region, is
// threaded into the assembly graph, whose simplification grows much faster
// than the haplotypes: about 2 s for 4,096 of them, 4 minutes for 30,000.
constexpr std::size_t kMaxGivenAlts = 4096;

// Says on standard error that `algo` does not genotype the given record `e`
// of the VCF at `path` and why: `why` completes "its N alternate alleles ...".
void warnGivenRecordSkipped(const std::string& algo, const std::string& path, const VCFCache::Event& e,
                            std::size_t alts, const std::string& why);

}  // namespace activeregion
