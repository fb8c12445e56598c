// GQStatAnnotator.cpp: the no-called samples and the GQ statistics.
#include "algo/annotator/standard/GQStatAnnotator.h"

#include <cstdint>

#include "algo/annotator/standard/AnnotationHelpers.h"

namespace standard_annotation {

// Counts the samples that isCalled rejects and writes the count, then writes the mean and standard
// deviation of the genotype qualities. Those two arrive already computed in the context, so the
// genotype step has to fill them in before annotate runs.
const AnnotationDescriptor GQStatAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {AnnotationDescriptor::kInfo, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {AnnotationDescriptor::kInfo, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {AnnotationDescriptor::kInfo, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void GQStatAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  std::int32_t ncc = 0;
  // Goes by the sample list, so a sample that isCalled rejects adds one and a site with every
  // sample called still writes 0.
  for (std::size_t s = 0; s < c.samples->size(); ++s) ncc += isCalled(c, static_cast<int>(s)) ? 0 : 1;
  setInfoInt(record, "NCC", &ncc);
  setSiteValue(*this, record, "GQ_MEAN", "%.2f", c.gqMean);
  setSiteValue(*this, record, "GQ_STDDEV", "%.2f", c.gqStdDev);
}

}  // namespace standard_annotation
