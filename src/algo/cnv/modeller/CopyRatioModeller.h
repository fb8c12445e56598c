// CopyRatioModeller.h: the copy-ratio half of the tumor's segment model: a
// mean per segment, one variance shared by all targets, and outlier targets
// drawn flat over the observed range, fitted by Gibbs sampling with
// slice-sampling steps.
#pragma once
#include <vector>

#include "algo/cnv/cbs/CnvSegment.h"
#include "algo/cnv/modeller/Posterior.h"

namespace JavaUtil {
class Random;
}

namespace cnv {

// initialize, run, then the summaries; initialize again for a new fit. One
// thread. The segments' copy-ratio Segments must outlive initialize.
class CopyRatioModeller {
 public:
  CopyRatioModeller() = default;
  virtual ~CopyRatioModeller();

  void initialize(const std::vector<CnvSegment>& segments);
  // numSamples - 1 iterations; those from max(burnIn, 1) on are kept.
  void run(JavaUtil::Random& random, int numSamples, int burnIn);

  double meanLogLikelihood(double mean, int segment) const;
  double varianceLogLikelihood(double variance) const;
  double sampleVariance(JavaUtil::Random& random) const;
  double sampleOutlierProbability(JavaUtil::Random& random) const;
  std::vector<double> sampleMeans(JavaUtil::Random& random) const;
  std::vector<std::vector<bool>> sampleOutlierIndicators(JavaUtil::Random& random) const;

  // Throw std::invalid_argument when the chain kept no draws (see
  // computePosterior); a segment without targets gets NaN everywhere.
  std::vector<Posterior> getMeanPosteriors(double alpha) const;
  Posterior getVariancePosterior(double alpha) const;
  Posterior getOutlierProbabilityPosterior(double alpha) const;

  std::vector<CnvSegment> segments;
  std::vector<std::vector<double>> targetValues;
  int numTargets = 0;
  double minValue = 0;
  double maxValue = 0;
  double logOutlierDensity = 0;
  double varianceWidth = 0;
  double meanWidth = 0;
  std::vector<double> means;
  double variance = 0;
  double outlierProbability = 0;
  std::vector<std::vector<bool>> outlierIndicators;
  std::vector<double> varianceDraws;
  std::vector<double> outlierProbabilityDraws;
  std::vector<std::vector<double>> meanDraws;
};

}  // namespace cnv
