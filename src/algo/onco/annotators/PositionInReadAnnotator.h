// PositionInReadAnnotator.h: where the variant sits in the tumor's ALT reads: the median and median
// absolute deviation of its distance to either read end (INFO).
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// Works on an AnnotationContextZIdeda only (std::bad_cast otherwise); one
// instance shared by every engine thread, annotate keeps no state.
class PositionInReadAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  PositionInReadAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~PositionInReadAnnotator() override;
  // The four INFO values (written whether enabled or not, as the filters
  // read them) and the context's four statistics; -1 and nothing written for
  // an empty list.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
