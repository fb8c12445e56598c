// GQStatAnnotator.h: NCC, GQ_MEAN and GQ_STDDEV from the genotype step's
// results.
#pragma once
#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class GQStatAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  GQStatAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // NCC always; the GQ statistics only where there are enough GQs for them.
  // CCC has a header line but no value.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

}  // namespace standard_annotation
