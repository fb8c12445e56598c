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

void AnnotationContextMutect2::setSite(const onco::AnnotationSite& site, const double* likelihoods) {
  varType = getVarType(*site.ref, *site.alts);
  position = site.position;
  ref = site.ref;
  alts = site.alts;
  reads = site.reads;
  readLikelihoods = likelihoods;
  refStart = site.refStart;
  refEnd = site.refEnd;
  refBases = site.refBases;
  samples = site.samples;
  inputIndexOfSample = site.inputIndexOfSample;
  sampleOfInputIndex = site.sampleOfInputIndex;
  header = site.header;
  context = site.context;
  tumorSample = site.tumorSample;
  normalSample = site.normalSample;
}

}  // namespace onco_annotation
