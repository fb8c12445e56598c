// CoverageAnnotator.h: depth and mapping-quality annotations of a site: DP,
// UDP, MQ, QD, their allele-specific forms, and the raw RAW_MQ and AS_RAW_MQ
// of gVCF output that joint calling turns back into MQ and AS_MQ.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class CoverageAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  CoverageAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // gVCF output trades MQ and AS_MQ for their raw forms and adds MIN_DP to
  // DP; other output the reverse, and MIN_DP there stands for QD.
  void addHeaderLines(VCFHeader& header) override;
  // From a pileup, from the scored reads, or, with neither, from the raw
  // values the record holds (joint calling). Runs after the genotype fields:
  // it reads FORMAT AD.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace standard_annotation
