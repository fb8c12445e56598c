// DepthPerAlleleAnnotator.cpp: FORMAT AD from the REF and called-ALT likelihoods.
#include "algo/onco/annotators/DepthPerAlleleAnnotator.h"

#include <cstdio>

#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

// Counts, for each sample column, the reads that favour REF and those that favour the called ALT,
// by comparing just these two likelihoods of each read. Other ALTs have no say, so a read that
// fits a third allele best can still count here. The normal's ALT depth is also left in the
// context.
const AnnotationDescriptor DepthPerAlleleAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "AD", ".", "Integer",
     "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

DepthPerAlleleAnnotator::~DepthPerAlleleAnnotator() = default;

std::unique_ptr<Annotator::RawData> DepthPerAlleleAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void DepthPerAlleleAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
  const AnnotationContextZIdeda& c = asZIdeda(context);
  if (c.reads == nullptr) return;
  // One value per ALT, length 0 included, plus REF. With three ALTs, read 2 has its row at offset
  // 8.
  const std::size_t width = c.alts->size() + 1;
  const bool trace = annotatorTracesOn();
  for (std::size_t col = 0; col < c.samples->size(); ++col) {
    const std::int32_t sample = (*c.inputIndexOfSample)[col];
    const std::string& name = (*c.samples)[col];
    int refDepth = 0, altDepth = 0;
    for (std::size_t i = 0; i < c.reads->size(); ++i) {
      if (!takesPart(c, i, sample)) continue;
      const double* row = c.readLikelihoods + i * width;
      const double t = row[0], u = row[c.calledAlt + 1];
      // The margin is strict, so -3.0 against -3.1 counts for neither side. A NaN fails both
      // comparisons and counts for neither as well.
      if (t - u > 0.2) {
        ++refDepth;
      } else if (u - t > 0.2) {
        ++altDepth;
        if (trace)
          std::fprintf(stderr, "AD alt for %s : R%d %s \n", name.c_str(), static_cast<int>(i),
                       (*c.reads)[i].read->name);
      }
    }
    record.addFormat(name, "AD", refDepth);
    record.addFormat(name, "AD", altDepth);
    if (sample == c.normalSample) c.normalAltCount = altDepth;
  }
}

}  // namespace onco_annotation
