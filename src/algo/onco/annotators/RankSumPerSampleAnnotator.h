// RankSumPerSampleAnnotator.h: per-sample rank-sum z-scores of the called-ALT reads against the REF reads
// (base quality, clipped length, mapping quality, read position) and two
// per-sample means (FORMAT).
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// Works on an AnnotationContextZIdeda only (std::bad_cast otherwise); one
// instance shared by every engine thread, annotate keeps no state.
class RankSumPerSampleAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  RankSumPerSampleAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~RankSumPerSampleAnnotator() override;
  // The six FORMAT keys of each column; a rank sum without REF or ALT reads
  // and a mean without values are not written.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
