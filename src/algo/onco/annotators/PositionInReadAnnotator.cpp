// PositionInReadAnnotator.cpp: the spread of the variant's place in the tumor's
// ALT reads (median and MAD of both end distances).
#include "algo/onco/annotators/PositionInReadAnnotator.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "algo/onco/common/MedianAndMad.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

// Measures how far the variant lies from either end of the tumor reads that support an ALT, and
// reduces each set of distances to a median and a median absolute deviation. One pass over the
// reads fills a left and a right list, with realigned reads converted back to the coordinates of
// the whole read. The statistics go to the context for the filters and to the record as INFO
// values.
const AnnotationDescriptor PositionInReadAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "MEDIAN_LEFT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {AnnotationDescriptor::kInfo, "MEDIAN_RIGHT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {AnnotationDescriptor::kInfo, "MAD_LEFT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read and the "
     "variant\""},
    {AnnotationDescriptor::kInfo, "MAD_RIGHT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the variant and the right end of the "
     "tumor read\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

PositionInReadAnnotator::~PositionInReadAnnotator() = default;

std::unique_ptr<Annotator::RawData> PositionInReadAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void PositionInReadAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
  const AnnotationContextZIdeda& c = asZIdeda(context);
  if (c.reads == nullptr) return;
  // Reset before any read is looked at, so a list that stays empty leaves -1 and not the values of
  // an earlier site.
  c.medianLeftOffset = c.medianRightOffset = c.madLeftOffset = c.madRightOffset = -1;
  const bool trace = annotatorTracesOn();
  const Locus p = c.position;
  // One past the last REF base; the alignment is asked for over the whole REF span, not just its
  // first base.
  const Locus e = p + static_cast<Locus>(c.ref->length);
  std::vector<std::uint64_t> left, right;
  for (std::size_t i = 0; i < c.reads->size(); ++i) {
    if (!takesPart(c, i, c.tumorSample)) continue;
    const Read& read = *(*c.reads)[i].read;
    // Any ALT counts here, not only the called one.
    if (!passesMapQual(read, false) || informativeBest(c, i) <= 0) continue;
    int first = 0, last = 0;
    if (!read.getAlignment(p, e, first, last)) continue;
    // A realigned read holds only the bases of the region's window: the
    // offsets are those of the read as sequenced, or they describe the window.
    int length = read.len;
    // Offset and length must change together. If the window starts at base 20 of a 150-base read,
    // an offset of 30 becomes 50 and the distance to the right end is 150 - 1 - 50 = 99.
    if (const auto* cut = dynamic_cast<const RealignedRead*>(&read)) {
      first += cut->wholeOffset;
      length = cut->whole->len;
    }
    left.push_back(static_cast<std::uint64_t>(first));
    if (trace) std::fprintf(stderr, "LEFT_PIR add read %s value %d\n", read.name, first);
    const int toEnd = length - 1 - first;
    // A negative distance would turn into a huge unsigned value and distort the median. The left
    // offset is already stored by then, so the two lists can differ in length.
    if (toEnd >= 0) {
      right.push_back(static_cast<std::uint64_t>(toEnd));
      if (trace) std::fprintf(stderr, "RIGHT_PIR add read %s value %d\n", read.name, toEnd);
    }
  }
  if (!left.empty()) {
    onco::computeMedianAndMad(left, c.medianLeftOffset, c.madLeftOffset);
    record.addInfo("MEDIAN_LEFT_OFFSET", c.medianLeftOffset);
    record.addInfo("MAD_LEFT_OFFSET", c.madLeftOffset);
  }
  // Tested apart from the left list, as it can be empty when that one is not.
  if (!right.empty()) {
    onco::computeMedianAndMad(right, c.medianRightOffset, c.madRightOffset);
    record.addInfo("MEDIAN_RIGHT_OFFSET", c.medianRightOffset);
    record.addInfo("MAD_RIGHT_OFFSET", c.madRightOffset);
  }
}

}  // namespace onco_annotation
