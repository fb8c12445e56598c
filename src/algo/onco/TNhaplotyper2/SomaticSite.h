// SomaticSite.h: the rules by which TNhaplotyper2 turns one site's LODs and
// alleles into a record: which ALTs pass, the padding they share, the
// population frequencies a germline resource line gives them and the
// germline posterior.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "readdata/vcf/Allele.h"

namespace onco::tnhaplotyper2 {

// The ALTs (indices in order) with TLOD >= minTumorLod and, with a normal,
// NLOD >= minNormalLod; a NaN LOD fails.
std::vector<std::size_t> passingAlts(const std::vector<double>& tlod, const std::vector<double>& nlod, bool hasNormal,
                                     double minTumorLod, double minNormalLod);

// Removes the reference padding every non-empty ALT (but <NON_REF>) carries,
// down to what the longest REF among them needs; `extra` holds each ALT's
// padding on entry and 0 after. Returns the new REF length.
std::int32_t trimSharedPadding(std::vector<Allele>& alleles, std::int32_t refLength);

// One germline resource line: when its REF text equals `ref`, every ALT of
// `alts` equal to one of its comma-separated ALT texts gets the AF value at
// the same place. A missing value (".") or a list that runs out leaves the
// frequency as it was. `af` is `afLength` bytes, not NUL-terminated.
void resourceFrequencies(const char* refText, const char* altText, const char* af, int afLength, const Allele& ref,
                         const std::vector<Allele>& alts, std::vector<double>& popAf);

// log10 of the posterior that an ALT of population frequency `f` with tumor
// and normal LODs `tlod` and `nlod` is germline; not finite for f = 0.
double germlineLog10Posterior(double f, double tlod, double nlod, double somaticLog10Prior);

}  // namespace onco::tnhaplotyper2
