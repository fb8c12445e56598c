// ScoredReadDepthAnnotator.cpp: INFO DP from the scored reads.
#include "algo/onco/annotators/ScoredReadDepthAnnotator.h"

#include <cmath>
#include <cstdint>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/RawData.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

// Counts the reads whose likelihood row is usable and writes the total as the site's depth, over
// all samples together.
const AnnotationDescriptor ScoredReadDepthAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "DP", "1", "Integer",
     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

ScoredReadDepthAnnotator::~ScoredReadDepthAnnotator() = default;

std::unique_ptr<Annotator::RawData> ScoredReadDepthAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void ScoredReadDepthAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.reads == nullptr) return;
  std::int32_t depth = 0;
  // Reads without any likelihoods still lead to a written DP, with the value 0.
  if (c.readLikelihoods != nullptr) {
    // Each row holds REF and then every ALT, so i * width is the REF entry of read i; a NaN there
    // marks the whole row as unusable.
    const std::size_t width = c.alts->size() + 1;
    for (std::size_t i = 0; i < c.reads->size(); ++i)
      if (!std::isnan(c.readLikelihoods[i * width])) ++depth;
  }
  setInfoInt(record, "DP", &depth);
}

}  // namespace onco_annotation
