// AnnotationContextMutect2.cpp: the tumor-normal annotation context and the
// running of the annotators on a record.
#include "algo/onco/annotators/AnnotationContextMutect2.h"

#include <cassert>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

AnnotationContextMutect2::AnnotationContextMutect2() = default;
AnnotationContextMutect2::~AnnotationContextMutect2() = default;

void AnnotationContextMutect2::annotate(const std::vector<std::unique_ptr<Annotator>>& annotators,
                                        VCFRecord& record) {
  assert(ref != nullptr && alts != nullptr && samples != nullptr && inputIndexOfSample != nullptr &&
         sampleOfInputIndex != nullptr);
  // The general annotators test these for a sample's genotype call; this
  // caller makes none, so every sample reads as not called.
  if (genotypeLikelihoods == nullptr) {
    noGenotypes_.assign(samples->size(), GenotypeLikelihoods{});
    genotypeLikelihoods = &noGenotypes_;
  }
  if (alleleCountResult == nullptr) alleleCountResult = &noAlleleCounts_;
  for (const std::unique_ptr<Annotator>& a : annotators) a->annotate(record, *this);
}

}  // namespace onco_annotation
