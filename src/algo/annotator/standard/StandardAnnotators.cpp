// StandardAnnotators.cpp: the builders of the standard annotators. They
// register from this one unit so that their order in the key registries, and
// the order of their header lines, is the same in every link.
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/standard/AlleleCountAnnotator.h"
#include "algo/annotator/standard/CoverageAnnotator.h"
#include "algo/annotator/standard/GCContentAnnotator.h"
#include "algo/annotator/standard/GQStatAnnotator.h"
#include "algo/annotator/standard/InbreedingAnnotator.h"
#include "algo/annotator/standard/MQZeroAnnotator.h"
#include "algo/annotator/standard/MedianMetricsAnnotator.h"
#include "algo/annotator/standard/RankSumAnnotator.h"
#include "algo/annotator/standard/StrandBiasAnnotator.h"
#include "algo/annotator/standard/TandemRepeatAnnotator.h"

namespace standard_annotation {
namespace {

TemplateAnnotatorBuilder<AlleleCountAnnotator> alleleCountBuilder(AlleleCountAnnotator::kKeys);
TemplateAnnotatorBuilder<CoverageAnnotator> coverageBuilder(CoverageAnnotator::kKeys);
TemplateAnnotatorBuilder<GQStatAnnotator> gqStatBuilder(GQStatAnnotator::kKeys);
TemplateAnnotatorBuilder<InbreedingAnnotator> inbreedingBuilder(InbreedingAnnotator::kKeys);
TemplateAnnotatorBuilder<MQZeroAnnotator> mqZeroBuilder(MQZeroAnnotator::kKeys);
TemplateAnnotatorBuilder<RankSumAnnotator> rankSumBuilder(RankSumAnnotator::kKeys);
TemplateAnnotatorBuilder<StrandBiasAnnotator> strandBiasBuilder(StrandBiasAnnotator::kKeys);
TemplateAnnotatorBuilder<TandemRepeatAnnotator> tandemRepeatBuilder(TandemRepeatAnnotator::kKeys);
TemplateAnnotatorBuilder<GCContentAnnotator> gcContentBuilder(GCContentAnnotator::kKeys);
TemplateAnnotatorBuilder<MedianMetricsAnnotator> medianMetricsBuilder(MedianMetricsAnnotator::kKeys);

}  // namespace
}  // namespace standard_annotation
