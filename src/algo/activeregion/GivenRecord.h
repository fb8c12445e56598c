// GivenRecord.h: the alleles of a record of a given-alleles VCF, as the
// callers that genotype given sites read them.
#pragma once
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

}  // namespace activeregion
