// InbreedingAnnotator.h: InbreedingCoeff, AS_InbreedingCoeff and ExcessHet,
// the heterozygosity of the called diploid samples against Hardy-Weinberg.
#pragma once
#include <cstdint>

#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class InbreedingAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  InbreedingAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // The coefficients need at least 10 called diploid samples, ExcessHet one.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

// The mid-p value of the exact test for an excess of heterozygotes among
// homRef + het + homVar diploid genotypes. Swaps the homozygote counts so that
// the rarer comes first. 0.5 when the rarer allele has at most one copy.
double excessHetPValue(std::int32_t& homRef, std::int32_t het, std::int32_t& homVar);

}  // namespace standard_annotation
