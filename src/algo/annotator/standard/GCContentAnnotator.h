// GCContentAnnotator.h: GC, the share of G and C among the reference bases the
// engine holds around the site.
#pragma once
#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class GCContentAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  GCContentAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // Over the engine's whole reference window; upper-case bases only (soft-
  // masked bases count in neither class). 0 without G or C.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

}  // namespace standard_annotation
