// EntropyAnnotator.h: Entropy, how the reads at a site spread over the
// assembled haplotypes they were realigned to, per read.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class EntropyAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  EntropyAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // The raw Entropy values of several records add up.
  static std::unique_ptr<RawData> newRawData(const std::string& key);
  // log10 of the multinomial coefficient of the reads' counts per haplotype
  // over the number of reads, for the likelihood callers' realigned reads
  // that cover the site; nothing for pileup sites.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

}  // namespace standard_annotation
