// TNhaplotyper2Annotators.cpp: the builders of TNhaplotyper2's own annotators.
// They claim their keys for TNhaplotyper2 alone, above the general builders of
// the same keys, and register from this one unit so that their order in the
// key registries is the same in every link.
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/onco/TNhaplotyper2/TNhaplotyper2.h"
#include "algo/onco/annotators/AlleleDepthAnnotator.h"
#include "algo/onco/annotators/PairOrientationCountsAnnotator.h"
#include "algo/onco/annotators/ScoredReadDepthAnnotator.h"
#include "algo/onco/annotators/StrandArtifactAnnotator.h"

namespace onco_annotation {
namespace {

AlgoSpecificAnnotatorBuilder<ScoredReadDepthAnnotator, onco::tnhaplotyper2::TNhaplotyper2> depthBuilder(
    ScoredReadDepthAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<AlleleDepthAnnotator, onco::tnhaplotyper2::TNhaplotyper2> alleleDepthBuilder(
    AlleleDepthAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<StrandArtifactAnnotator, onco::tnhaplotyper2::TNhaplotyper2> strandArtifactBuilder(
    StrandArtifactAnnotator::kKeys);
AlgoSpecificAnnotatorBuilder<PairOrientationCountsAnnotator, onco::tnhaplotyper2::TNhaplotyper2> orientationBuilder(
    PairOrientationCountsAnnotator::kKeys);

}  // namespace
}  // namespace onco_annotation
