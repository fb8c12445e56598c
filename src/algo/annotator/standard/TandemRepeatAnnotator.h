// TandemRepeatAnnotator.h: RU, STR and RPA for indels that add or remove
// copies of a short tandem repeat next to the site. (The tumor-normal callers
// have annotators of this name of their own, in their units: this one lives
// in standard_annotation.)
#pragma once
#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class TandemRepeatAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  TandemRepeatAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // Writes all three only when every ALT with bases changes the number of
  // whole copies of one repeat unit, and the repeat ends inside the engine's
  // reference window (a repeat cut by the window has no count to give).
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

}  // namespace standard_annotation
