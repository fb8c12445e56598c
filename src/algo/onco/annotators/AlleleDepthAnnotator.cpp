// AlleleDepthAnnotator.cpp: FORMAT AD from the informative reads.
#include "algo/onco/annotators/AlleleDepthAnnotator.h"

#include <cstdint>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/InformativeReads.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

// The row with null pointers ends the table.
const AnnotationDescriptor AlleleDepthAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "AD", ".", "Integer",
     "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

AlleleDepthAnnotator::~AlleleDepthAnnotator() = default;

std::unique_ptr<Annotator::RawData> AlleleDepthAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void AlleleDepthAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.reads == nullptr) return;
  const std::vector<Allele>& alts = *c.alts;
  for (std::size_t col = 0; col < c.samples->size(); ++col) {
    // Slot 0 counts REF and slot j counts alts[j - 1]. With two ALTs and read alleles 0, 0, 2, -1
    // the counts become {2, 0, 1}; the negative entry marks a read that is not counted.
    std::vector<std::int32_t> counts(alts.size() + 1, 0);
    for (std::int32_t a : informativeAlleles(c, (*c.inputIndexOfSample)[col]))
      if (a >= 0) ++counts[static_cast<std::size_t>(a)];
    const std::string& name = (*c.samples)[col];
    setFormat(record, name, "AD", counts[0]);
    // An ALT of length 0 keeps its slot but gets no value, so the later ALTs still read their own
    // counts. If the first ALT in that example had length 0, only 2 and 1 would be passed on.
    for (std::size_t j = 1; j <= alts.size(); ++j)
      if (alts[j - 1].length != 0) setFormat(record, name, "AD", counts[j]);
  }
}

}  // namespace onco_annotation
