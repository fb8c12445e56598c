// DepthPerAlleleAnnotator.h: the allelic depths of each sample (FORMAT AD) by the REF and called-ALT likelihoods alone.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// Works on an AnnotationContextZIdeda only (std::bad_cast otherwise); one
// instance shared by every engine thread, annotate keeps no state.
class DepthPerAlleleAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  DepthPerAlleleAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~DepthPerAlleleAnnotator() override;
  // AD of each sample column: reads whose REF and called-ALT likelihoods differ
  // by more than 0.2, of any mapping quality; the normal's ALT count goes to
  // the context.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
