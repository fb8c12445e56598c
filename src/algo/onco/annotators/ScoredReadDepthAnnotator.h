// ScoredReadDepthAnnotator.h: the read depth of a site (INFO DP) from the reads
// scored against the haplotypes.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// One instance shared by every engine thread; annotate keeps no state.
class ScoredReadDepthAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  ScoredReadDepthAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~ScoredReadDepthAnnotator() override;
  // DP: the reads with a usable likelihood row, of every sample and mapping
  // quality, informative or not (0 for an empty list); nothing without reads.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace onco_annotation
