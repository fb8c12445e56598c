// MQZeroAnnotator.h: MQ0, the number of reads of mapping quality 0 at a site.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class MQZeroAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  MQZeroAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // Over the pileup at reference and SNP sites, else over the scored reads;
  // nothing when no read counts. Joint calling sums the samples' MQ0.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

}  // namespace standard_annotation
