// ACNVModeller.h: the joint copy-ratio and allele-fraction model of a tumor's
// segments: fits, the merging of neighbours whose posteriors are similar,
// and the segment and parameter files.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/cbs/CnvSegment.h"
#include "algo/cnv/modeller/AllelicFractionModeller.h"
#include "algo/cnv/modeller/CopyRatioModeller.h"
#include "algo/cnv/modeller/Posterior.h"
#include "base/math/JavaUtilRandom.h"

namespace cnv {

class AllelicFraction;

// True when either mode is NaN or the modes differ by less than `threshold`
// interval widths of either posterior.
bool isSimilarPosterior(double threshold, const Posterior& a, const Posterior& b);
// The precision-weighted mode and interval of two posteriors; deciles of
// `a`. A NaN side takes the other whole.
Posterior combinePosteriors(const Posterior& a, const Posterior& b);

// The AllelicFraction is not owned and must outlive the modeller. One thread.
class ACNVModeller {
 public:
  ACNVModeller(std::vector<CnvSegment> segments, AllelicFraction& allelicFraction, int numCopyRatioSamples,
               int numCopyRatioBurnIn, int numAlleleFractionSamples, int numAlleleFractionBurnIn);
  virtual ~ACNVModeller();

  void initialFit() { fit(); }
  // Both chains over the current segments, each started from seed 42.
  void fit();
  // One greedy pass, left to right, over the segments and their posteriors;
  // an empty list is left as it is.
  void mergeSimilarSegments(double copyRatioThreshold, double alleleFractionThreshold);
  // prefix + ".seg", ".af.param", ".cr.param". Throws std::runtime_error
  // "Failed to open file <path>" or the close failure text; the summaries'
  // std::invalid_argument when a chain kept no draws.
  void writeOutputs(const std::string& prefix, const std::string& sampleName) const;

  const std::vector<CnvSegment>& segments() const { return segments_; }
  const std::vector<Posterior>& copyRatioPosteriors() const { return copyRatioPosteriors_; }
  const std::vector<Posterior>& minorFractionPosteriors() const { return minorFractionPosteriors_; }
  // For tests that set the posteriors of a merge pass by hand.
  void setPosteriors(std::vector<Posterior> copyRatio, std::vector<Posterior> minorFraction);
  int fits() const { return fits_; }

 private:
  std::vector<CnvSegment> segments_;
  AllelicFraction& allelicFraction_;
  JavaUtil::Random random_;
  int numCopyRatioSamples_;
  int numCopyRatioBurnIn_;
  int numAlleleFractionSamples_;
  int numAlleleFractionBurnIn_;
  std::vector<Posterior> copyRatioPosteriors_;
  std::vector<Posterior> minorFractionPosteriors_;
  CopyRatioModeller copyRatioModeller_;
  AllelicFractionModeller alleleFractionModeller_;
  int fits_ = 0;
};

}  // namespace cnv
