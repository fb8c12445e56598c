// BaseQualSumPerAlleleAnnotator.cpp: FORMAT QSS, the base qualities at the site
// of the informative REF and called-ALT reads.
#include "algo/onco/annotators/BaseQualSumPerAlleleAnnotator.h"

#include <cstdio>

#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

// Sums, for each sample column, the qualities of the bases that informative reads hold at the
// site, kept apart for REF and the called ALT. A read adds to a sum only after the sample,
// mapping-quality, allele and alignment checks have all let it through. Both sums go to the
// record, and the normal's ALT sum also goes to the context for the caller's filters.
const AnnotationDescriptor BaseQualSumPerAlleleAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "QSS", ".", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

BaseQualSumPerAlleleAnnotator::~BaseQualSumPerAlleleAnnotator() = default;

std::unique_ptr<Annotator::RawData> BaseQualSumPerAlleleAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void BaseQualSumPerAlleleAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
  const AnnotationContextZIdeda& c = asZIdeda(context);
  if (c.reads == nullptr) return;
  const bool trace = annotatorTracesOn();
  const Locus p = c.position;
  for (std::size_t col = 0; col < c.samples->size(); ++col) {
    const std::int32_t sample = (*c.inputIndexOfSample)[col];
    const bool normal = sample == c.normalSample;
    int sums[2] = {0, 0};
    for (std::size_t i = 0; i < c.reads->size(); ++i) {
      if (!takesPart(c, i, sample)) continue;
      Read& read = *(*c.reads)[i].read;
      if (!passesMapQual(read, normal)) continue;
      const int side = supportedSide(c, i);
      // A negative side backs neither REF nor the called ALT and must be dropped here, because
      // side indexes sums below.
      if (side < 0 || p >= read.end) continue;
      int first = 0, last = 0;
      if (!read.getAlignment(p, read.end, first, last)) continue;
      // A read that starts at or after the site gives its first base.
      const int q = read.pos >= p ? 0 : first;
      if (q >= read.len) continue;
      const int qual = read.getQuals()[q];
      sums[side] += qual;
      if (side == 1 && trace) std::fprintf(stderr, "QSS alt : %s %d\n", read.name, qual);
    }
    const std::string& name = (*c.samples)[col];
    // REF goes first, then ALT: REF qualities 30 and 20 with one ALT quality of 35 give 50, then
    // 35. A column without counted reads gets two zeros.
    record.addFormat(name, "QSS", sums[0]);
    record.addFormat(name, "QSS", sums[1]);
    if (normal) c.normalAltQualSum = sums[1];
  }
}

}  // namespace onco_annotation
