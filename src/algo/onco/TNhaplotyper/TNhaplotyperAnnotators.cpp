// TNhaplotyperAnnotators.cpp: the builders of TNhaplotyper's own annotators.
// They claim their keys for TNhaplotyper alone, above the general builders of
// the same keys, and register from this one unit so that their order in the
// key registries is the same in every link.
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/onco/TNhaplotyper/TNhaplotyper.h"
#include "algo/onco/annotators/BaseQualSumPerAlleleAnnotator.h"
#include "algo/onco/annotators/DepthPerAlleleAnnotator.h"
#include "algo/onco/annotators/OxoGReadCountsAnnotator.h"
#include "algo/onco/annotators/PositionInReadAnnotator.h"
#include "algo/onco/annotators/RankSumPerSampleAnnotator.h"
#include "algo/onco/annotators/SomaticTandemRepeatAnnotator.h"

namespace onco_annotation {
namespace {

AlgoSpecificAnnotatorBuilder<PositionInReadAnnotator, onco::tnhaplotyper::TNhaplotyper> positionInReadBuilder(
    PositionInReadAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, onco::tnhaplotyper::TNhaplotyper> oxoGBuilder(
    OxoGReadCountsAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<RankSumPerSampleAnnotator, onco::tnhaplotyper::TNhaplotyper> rankSumBuilder(
    RankSumPerSampleAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, onco::tnhaplotyper::TNhaplotyper> qualSumBuilder(
    BaseQualSumPerAlleleAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, onco::tnhaplotyper::TNhaplotyper> depthBuilder(
    DepthPerAlleleAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<SomaticTandemRepeatAnnotator, onco::tnhaplotyper::TNhaplotyper> tandemRepeatBuilder(
    SomaticTandemRepeatAnnotator::kKeys);

}  // namespace
}  // namespace onco_annotation
