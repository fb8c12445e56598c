// InformativeReads.h: which reads the tumor-normal annotators count at a
// site, and for which allele: a read of the sample, mapped with a real
// mapping quality, whose likelihoods single out one allele.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/vcf/Allele.h"

class AnnotationContext;
class Read;

namespace onco_annotation {

// Likelihoods closer than this rank as equal (the earlier allele wins).
inline constexpr double kAlleleTieTolerance = 1e-4;
// A read counts when its best allele beats the second best by more than this.
inline constexpr double kInformativeMargin = 0.2;

// The allele a read counts for by its likelihood row (alts.size() + 1 log10
// values, REF first): 0 for REF, j for alts[j - 1]; -1 when it counts for
// none: row[0] is NaN, the margin is 0.2 or less, or no ALT has bases (with
// nothing to weigh REF against, no read tells the alleles apart). ALTs of
// length 0 take no part.
int informativeAllele(const std::vector<Allele>& alts, const double* row,
                      double tolerance = kAlleleTieTolerance);

// The input sample of a read (its read group's), or -1.
std::int32_t inputSampleOf(const Read& read);

// Per clip of c.reads, the allele it counts for when it is a read of input
// sample `inputSample` mapped at quality 1..254 (0 and 255 say the aligner
// knows no quality) and informative; else -1. Empty without c.reads; all -1
// without c.readLikelihoods.
std::vector<std::int32_t> informativeAlleles(const AnnotationContext& c, std::int32_t inputSample);

// Bit 0x10 of the flag word.
bool isReverseStrand(const Read& read);

}  // namespace onco_annotation
