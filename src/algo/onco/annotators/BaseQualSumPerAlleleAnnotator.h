// BaseQualSumPerAlleleAnnotator.h: the base-quality sums of each sample's REF and called-ALT reads (FORMAT QSS).
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// Works on an AnnotationContextZIdeda only (std::bad_cast otherwise); one
// instance shared by every engine thread, annotate keeps no state.
class BaseQualSumPerAlleleAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  BaseQualSumPerAlleleAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~BaseQualSumPerAlleleAnnotator() override;
  // QSS of each sample column: the quality at the site of every informative
  // REF or called-ALT read; the normal's ALT sum goes to the context.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
