// AlleleDepthAnnotator.h: the allelic depths of each sample (FORMAT AD) from the
// informative reads.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// One instance shared by every engine thread; annotate keeps no state.
class AlleleDepthAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  AlleleDepthAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~AlleleDepthAnnotator() override;
  // AD of each sample column: the informative reads of REF, then of each ALT
  // with bases; nothing without reads.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
