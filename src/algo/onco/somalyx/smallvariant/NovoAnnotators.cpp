// NovoAnnotators.cpp: the builders of the annotators of Somalyx's
// small-variant detector. They claim their keys for the detector alone, above
// any general builder of the same key, and register from this one unit so
// that their order in the key registries is the same in every link.
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoBase.h"
#include "algo/onco/annotators/BaseQualSumPerAlleleAnnotator.h"
#include "algo/onco/annotators/DepthPerAlleleAnnotator.h"
#include "algo/onco/annotators/OxoGReadCountsAnnotator.h"
#include "algo/onco/annotators/PositionInReadAnnotator.h"
#include "algo/onco/annotators/RankSumPerSampleAnnotator.h"
#include "algo/onco/annotators/SomaticTandemRepeatAnnotator.h"

namespace onco_annotation {
namespace {

using Detector = onco::somalyx::TNhaplotyperNovoBase;

AlgoSpecificAnnotatorBuilder<PositionInReadAnnotator, Detector> positionBuilder(PositionInReadAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, Detector> oxoGBuilder(OxoGReadCountsAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<RankSumPerSampleAnnotator, Detector> rankSumBuilder(RankSumPerSampleAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, Detector> qualSumBuilder(
    BaseQualSumPerAlleleAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, Detector> depthBuilder(DepthPerAlleleAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<SomaticTandemRepeatAnnotator, Detector> repeatBuilder(
    SomaticTandemRepeatAnnotator::kKeys);

}  // namespace
}  // namespace onco_annotation
