// AllelicFractionModeller.h: the allele-fraction half of the tumor's segment
// model fitted by Gibbs sampling: the mean and variance of the reference
// bias, the outlier probability and one minor-allele fraction per segment,
// each redrawn in turn by slice sampling from the likelihood of
// AllelicFraction.
#pragma once
#include <vector>

#include "algo/cnv/cbs/CnvSegment.h"
#include "algo/cnv/modeller/Posterior.h"

namespace JavaUtil {
class Random;
}

namespace cnv {

class AllelicFraction;

// initialize (which runs the maximum-likelihood fit), run, then the
// summaries. The AllelicFraction is not owned, must outlive the modeller and
// have its SNP segmentation rebuilt from `segments` before initialize; run
// overwrites its minorFractions. One thread.
class AllelicFractionModeller {
 public:
  AllelicFractionModeller() = default;
  virtual ~AllelicFractionModeller();

  void initialize(const std::vector<CnvSegment>& segments, AllelicFraction& allelicFraction);
  // numSamples - 1 iterations; those from max(burnIn, 1) on are kept.
  void run(JavaUtil::Random& random, int numSamples, int burnIn);

  double sampleMeanBias(JavaUtil::Random& random) const;
  double sampleBiasVariance(JavaUtil::Random& random) const;
  double sampleOutlierProbability(JavaUtil::Random& random) const;
  // NaN for a segment without het sites.
  std::vector<double> sampleMinorFractions(JavaUtil::Random& random) const;

  std::vector<Posterior> getMinorFractionPosteriors(double alpha) const;
  Posterior getMeanBiasPosterior(double alpha) const;
  Posterior getBiasVariancePosterior(double alpha) const;
  Posterior getOutlierProbabilityPosterior(double alpha) const;

  std::vector<CnvSegment> segments;
  AllelicFraction* allelicFraction = nullptr;
  double meanBias = 0;
  double biasVariance = 0;
  double outlierProbability = 0;
  std::vector<double> minorFractions;
  double meanBiasWidth = 0;
  double biasVarianceWidth = 0;
  double outlierProbabilityWidth = 0;
  std::vector<double> minorFractionWidths;
  std::vector<double> meanBiasDraws;
  std::vector<double> biasVarianceDraws;
  std::vector<double> outlierProbabilityDraws;
  std::vector<std::vector<double>> minorFractionDraws;
};

}  // namespace cnv
