// MedianMetricsAnnotator.h: per-sample medians of the reads that support each
// allele: fragment length (MFRL) and, per ALT, base quality (MBQ), distance
// from the read end (MPOS) and mapping quality (MMQ).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class MedianMetricsAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  MedianMetricsAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // Only from scored reads (the assembling callers); nothing from a pileup or
  // in joint calling. A sample without supporting reads gets 0 everywhere.
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};

// The middle value of the sorted values; the upper half of the two middle ones
// (rounded up) for an even count; 0 for none. Reorders `values`.
std::int32_t medianOf(std::vector<std::int32_t>& values);

}  // namespace standard_annotation
