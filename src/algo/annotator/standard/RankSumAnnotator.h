// RankSumAnnotator.h: rank-sum z-scores of ALT against REF reads (base
// quality, clipping, mapping quality, read position), their allele-specific
// forms with the raw histograms of gVCF output, and the means ReadPosEndDist
// and NBQ.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class RankSumAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  RankSumAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // gVCF output trades the AS_ keys for their AS_RAW_ histograms; other
  // output the reverse.
  void addHeaderLines(VCFHeader& header) override;
  // From the scored reads, from a pileup, or, with neither, from the raw
  // histograms the record holds (joint calling).
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  static std::unique_ptr<RawData> newRawData(const std::string& key);

  // The direction of the continuity correction of the normal approximation.
  std::int32_t correctionSign = -1;
};

}  // namespace standard_annotation
