// StandardAnnotators.cpp: the builders of the standard annotators. They
// register from this one unit so that their order in the key registries, and
// the order of their header lines, is the same in every link.
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/standard/StrandBiasAnnotator.h"

namespace standard_annotation {
namespace {

TemplateAnnotatorBuilder<StrandBiasAnnotator> strandBiasBuilder(StrandBiasAnnotator::kKeys);

}  // namespace
}  // namespace standard_annotation
