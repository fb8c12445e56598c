// StrandArtifactAnnotator.h: for the tumor, the posterior of three
// hypotheses about the reads of the record's strongest ALT (an artifact on
// the forward strand, on the reverse strand, or none) and the most probable
// allele fraction under each (FORMAT SA_POST_PROB, SA_MAP_AF).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"

namespace onco_annotation {

// One instance shared by every engine thread; annotate keeps no state. The
// quadrature rules live per thread (Gauss_Legendre), so no lock is taken.
class StrandArtifactAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  StrandArtifactAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  ~StrandArtifactAnnotator() override;

  // The tumor's values only; the ALT is the one of the largest INFO TLOD (the
  // first ALT with bases without TLOD). Throws std::bad_cast unless `context`
  // is an AnnotationContextMutect2; nothing without reads. A value that is
  // not a finite number (the no-artifact fraction without informative reads)
  // is written ".".
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  // A median combiner for every key.
  static std::unique_ptr<RawData> newRawData(const std::string& key);

  // The informative tumor reads by strand (0x10 clear: forward), and those
  // of them that support the ALT.
  struct StrandCounts {
    int nFwd = 0;
    int nRev = 0;
    int altFwd = 0;
    int altRev = 0;
  };
  // What the model says about one set of counts.
  struct Estimate {
    bool hasPosterior = false;  // false: the three sums were not above 0
    double posterior[3] = {0, 0, 0};  // forward artifact, reverse artifact, none
    double mapFraction[3] = {0, 0, 0};  // the third is NaN without informative reads
  };
  static Estimate estimate(const StrandCounts& counts);

  // Points of the rule over the artifact's fraction and over the allele
  // fraction for N informative reads: both grow with N up to 100.
  static int artifactRulePoints(int n);
  static int fractionRulePoints(int n);

  // n-point Gauss-Legendre rules on [-1, 1], n = 1..100: computed on the
  // first request in a thread and kept for the thread's life, so a record
  // only looks them up. The references stay valid in the calling thread.
  class Gauss_Legendre {
   public:
    static const std::vector<double>& get_abscissa(int n);
    static const std::vector<double>& get_weight(int n);

   private:
    static void compute_abscissa_weight(int n);
  };
};

}  // namespace onco_annotation
