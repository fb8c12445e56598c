// PairOrientationCountsAnnotator.h: per sample and allele, the informative reads in
// F1R2 and in F2R1 pair orientation (FORMAT F1R2, F2R1).
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// One instance shared by every engine thread; annotate keeps no state.
class PairOrientationCountsAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  PairOrientationCountsAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~PairOrientationCountsAnnotator() override;
  // A read counts in F1R2 when exactly one of first-of-pair (0x40) and reverse
  // strand (0x10) is set, else in F2R1: an unpaired forward read is F2R1, an
  // unpaired reverse read F1R2. Each key gets REF's count, then one per ALT
  // with bases; nothing without reads.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
