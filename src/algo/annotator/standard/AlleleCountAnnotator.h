// AlleleCountAnnotator.h: AN, AC, AF, MLEAC and MLEAF from the called
// genotypes and the allele-count model of a site.
#pragma once
#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class AlleleCountAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  AlleleCountAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // Nothing without an ALT or a called sample. Joint calling recomputes the
  // values from the merged genotypes, so none is combined.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

}  // namespace standard_annotation
