// AnnotationContextMutect2.h: the site under annotation for the tumor-normal
// callers that score reads against haplotypes (TNhaplotyper2), and the running
// of a caller's annotators on one record.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Genotype.h"
#include "algo/onco/region/AnnotationSite.h"

class Annotator;
class VCFRecord;

namespace onco_annotation {

// The base fields are the ones every annotator reads, so the general
// annotators (MBQ, MFRL, MMQ, MPOS, RPA, RU, STR, PID, PGT) work on these
// records too. The caller fills, per record, before annotate:
//   position, ref       0-based position of the first REF base; the REF allele.
//   alts                the site's ALTs in record order. An ALT that failed
//                       keeps its place with length 0: it is not counted and
//                       gets no value.
//   varType             getVarType(*ref, *alts).
//   reads               the region's read clips; null: DP, AD, F1R2, F2R1 and
//                       the strand-artifact keys write nothing.
//   readLikelihoods     reads->size() rows of alts->size() + 1 log10
//                       likelihoods (REF first); NaN in column 0 for a read
//                       that does not count at this site.
//   refStart, refEnd, refBases   the reference window (RPA, RU, STR).
//   samples, inputIndexOfSample, sampleOfInputIndex   the algorithm's sample
//                       columns (names, input sample of each column, column
//                       of each input sample or -1).
//   header, context     the algorithm's header, the engine's AlgoContext.
//   tumorSample, normalSample   input sample indices (normal -1: tumor-only).
// pileup and qual are not read. Everything is borrowed and must outlive
// annotate; one context per record on the calling thread only.
class AnnotationContextMutect2 : public AnnotationContext {
 public:
  AnnotationContextMutect2();
  ~AnnotationContextMutect2() override;

  // Runs the annotators in list order on `record`, each appending its enabled
  // keys. genotypeLikelihoods and alleleCountResult, when left null, are
  // pointed at empty entries this context owns (no sample has a genotype
  // call here). Exceptions of an annotator pass to the caller.
  void annotate(const std::vector<std::unique_ptr<Annotator>>& annotators, VCFRecord& record);
  // Takes the site's fields, its varType and the read-by-allele table.
  void setSite(const onco::AnnotationSite& site, const double* likelihoods);

  std::int32_t tumorSample = -1;   // input sample index of the tumor
  std::int32_t normalSample = -1;  // input sample index of the normal; -1 without one

 private:
  std::vector<GenotypeLikelihoods> noGenotypes_;  // one empty entry per sample column
  AlleleCountResult noAlleleCounts_;
};

}  // namespace onco_annotation
