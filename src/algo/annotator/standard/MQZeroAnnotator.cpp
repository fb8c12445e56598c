// MQZeroAnnotator.cpp: reads of mapping quality 0 over the pileup or the scored
// reads of a site.
#include "algo/annotator/standard/MQZeroAnnotator.h"

#include <cstdint>

#include "algo/annotator/RawData.h"
#include "algo/annotator/standard/AnnotationHelpers.h"
#include "algo/pairhmm/ReadMarks.h"
#include "readdata/reads/ReadClip.h"

namespace standard_annotation {

// Counts the reads at a site and, among them, those with mapping quality 0. The reads come from
// the pileup at sites of varType 0 or 1 when there is one, otherwise from the scored reads, and
// without either source the record is left alone. newRawData supplies the summing form of the same
// key for merging records.
const AnnotationDescriptor MQZeroAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

std::unique_ptr<Annotator::RawData> MQZeroAnnotator::newRawData(const std::string& key) {
  return std::make_unique<SumRawData>(key);
}

void MQZeroAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  std::int64_t counted = 0, zero = 0;
  if (c.varType <= 1 && c.pileup != nullptr) {
    for (const Read* read : *c.pileup) {
      // Stopping here relies on the pileup being ordered by start position.
      if (read->pos > c.position) break;
      if (!alignedAt(*read, c.position)) continue;
      std::uint32_t start = c.position, end = c.position + 1;
      overlapWindow(*read, start, end);
      // The window is the single base at the site, so a read whose window overlapWindow leaves
      // empty is not counted.
      if (start >= end) continue;
      ++counted;
      zero += read->mapq == 0;
    }
  } else if (c.readLikelihoods != nullptr && c.reads != nullptr) {
    // The likelihoods form one flat table with a row per read, holding REF and then each ALT; with
    // two ALTs, read 4 starts at entry 12.
    const std::size_t stride = c.alts->size() + 1;
    for (std::size_t r = 0; r < c.reads->size(); ++r) {
      // Reads no allele models well are out; unusable reads still count.
      if (pairhmm::isPoorlyModelledRead(c.readLikelihoods + r * stride)) continue;
      ++counted;
      zero += (*c.reads)[r].read->mapq == 0;
    }
  } else {
    return;
  }
  // The total only decides whether to write, so a written 0 means that reads were counted and none
  // had quality 0.
  if (counted > 0) setInfo(record, "MQ0", "%lld", static_cast<long long>(zero));
}

}  // namespace standard_annotation
