// PhaserAnnotator.cpp: the phasing keys' definitions and their registration,
// from a unit of its own after the standard annotators.
#include "algo/annotator/phaser/PhaserAnnotator.h"

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"

const AnnotationDescriptor PhaserAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "PGT", "1", "String",
     "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation "
     "to one another\""},
    {AnnotationDescriptor::kFormat, "PID", "1", "String",
     "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) "
     "connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The phasers write the values after the annotators have run.
void PhaserAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}

std::unique_ptr<Annotator::RawData> PhaserAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

namespace {

TemplateAnnotatorBuilder<PhaserAnnotator> phaserBuilder(PhaserAnnotator::kKeys);

}  // namespace
