// AnnotationContextZIdeda.h: the site under annotation for the tumor-normal
// callers that judge reads by read-by-allele likelihoods and filter on what
// the annotators find (TNhaplotyper, Somalyx's detector).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/annotators/AnnotationContextMutect2.h"
#include "readdata/vcf/Allele.h"

namespace onco_annotation {

// Besides the base fields (see AnnotationContextMutect2), the caller sets the
// inputs below; the annotators write the results, which the caller copies
// into its candidate for the filters. The base `alts` hold every ALT but the
// called one with length 0.
class AnnotationContextZIdeda : public AnnotationContextMutect2 {
 public:
  AnnotationContextZIdeda();
  ~AnnotationContextZIdeda() override;

  // Inputs.
  const Allele* longestRef = nullptr;  // REF of the position in its longest form
  // Per ALT: its event's REF slice, then its ALT slice, padded like longestRef.
  const std::vector<std::pair<Allele, Allele>>* eventRefs = nullptr;
  // One status word per read clip; null: every read passes the mask.
  const std::vector<std::uint32_t>* readStatus = nullptr;
  std::uint32_t statusMask = 0x80;  // a read takes part only with these bits set
  std::int32_t calledAlt = 0;      // ALT index counted from 0

  // Results, written by annotators that receive the context as const.
  mutable std::int32_t normalAltQualSum = 0;
  mutable std::int32_t normalAltCount = 0;
  mutable double medianLeftOffset = -1;
  mutable double medianRightOffset = -1;
  mutable double madLeftOffset = -1;
  mutable double madRightOffset = -1;
  mutable std::int32_t repeatUnitLength = 0;
  mutable std::string repeatUnit;
  mutable std::int32_t refRepeatCount = 0;
  mutable std::int32_t altRepeatCount = 0;
};

}  // namespace onco_annotation
