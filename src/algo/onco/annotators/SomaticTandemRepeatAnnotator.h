// SomaticTandemRepeatAnnotator.h: the tandem-repeat context of an indel (INFO RU, RPA, STR) from the
// position's longest REF and the called ALT's event.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// Works on an AnnotationContextZIdeda only (std::bad_cast otherwise); one
// instance shared by every engine thread, annotate keeps no state.
class SomaticTandemRepeatAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  SomaticTandemRepeatAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~SomaticTandemRepeatAnnotator() override;
  // RU, RPA and STR when the indel changes the number of whole units of a
  // repeat; the context receives the unit and the two counts.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
