// OxoGReadCountsAnnotator.h: the pair orientations of each sample's REF and called-ALT reads and the
// fraction that points at oxidation damage (FORMAT ALT_F1R2, ALT_F2R1, REF_F1R2,
// REF_F2R1, FOXOG).
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// Works on an AnnotationContextZIdeda only (std::bad_cast otherwise); one
// instance shared by every engine thread, annotate keeps no state.
class OxoGReadCountsAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  OxoGReadCountsAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~OxoGReadCountsAnnotator() override;
  // The four counts of paired informative reads and FOXOG of each column.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
