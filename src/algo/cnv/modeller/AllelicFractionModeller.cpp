// AllelicFractionModeller.cpp: the Gibbs sampler of the allele-fraction model.
#include "algo/cnv/modeller/AllelicFractionModeller.h"

#include <limits>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/math/SliceSampler.h"

namespace cnv {

AllelicFractionModeller::~AllelicFractionModeller() = default;

// Sets the chain's starting state and step widths and drops the draws of an earlier run, so the
// same object can be used for one segment list after another.
void AllelicFractionModeller::initialize(const std::vector<CnvSegment>& list, AllelicFraction& af) {
  segments = list;
  allelicFraction = &af;
  // Has to come before the copies below, which take the fitted values as the chain's first state.
  af.fitParameters();
  meanBias = af.meanBias;
  biasVariance = af.biasVariance;
  outlierProbability = af.outlierProbability;
  minorFractions = af.minorFractions;
  // Each width comes from the curvature along one parameter while the others stay at their fitted
  // values. The widths are not adapted later, so run uses these throughout.
  meanBiasWidth = estimateStepWidth(
      [&](double mu) { return af.logLikelihood(mu, biasVariance, outlierProbability); }, meanBias);
  biasVarianceWidth = estimateStepWidth(
      [&](double v) { return af.logLikelihood(meanBias, v, outlierProbability); }, biasVariance);
  outlierProbabilityWidth = estimateStepWidth(
      [&](double p) { return af.logLikelihood(meanBias, biasVariance, p); }, outlierProbability);
  minorFractionWidths.clear();
  for (std::size_t i = 0; i < minorFractions.size(); ++i) {
    const int index = static_cast<int>(i);
    minorFractionWidths.push_back(estimateStepWidth(
        [&](double f) { return af.segmentLogLikelihood(index, meanBias, biasVariance, outlierProbability, f); },
        minorFractions[i]));
  }
  // Draws of an earlier segment list may have a different length, and the summaries index each one
  // by the current segments.
  meanBiasDraws.clear();
  biasVarianceDraws.clear();
  outlierProbabilityDraws.clear();
  minorFractionDraws.clear();
}

// Like the other sample methods, returns the new value without storing it; run assigns it. The
// limits 0 and 5 bound the value, and the current meanBias is the point the step starts from.
double AllelicFractionModeller::sampleMeanBias(JavaUtil::Random& random) const {
  const AllelicFraction& af = *allelicFraction;
  return sliceSample(
      random, [&](double mu) { return af.logLikelihood(mu, biasVariance, outlierProbability); }, 0, 5, meanBias,
      meanBiasWidth);
}

double AllelicFractionModeller::sampleBiasVariance(JavaUtil::Random& random) const {
  const AllelicFraction& af = *allelicFraction;
  return sliceSample(
      random, [&](double v) { return af.logLikelihood(meanBias, v, outlierProbability); }, 0, 1, biasVariance,
      biasVarianceWidth);
}

double AllelicFractionModeller::sampleOutlierProbability(JavaUtil::Random& random) const {
  const AllelicFraction& af = *allelicFraction;
  return sliceSample(
      random, [&](double p) { return af.logLikelihood(meanBias, biasVariance, p); }, 0, 0.1, outlierProbability,
      outlierProbabilityWidth);
}

// The result has one entry per segment, in segment order. Given the three shared parameters, each
// segment is drawn from its own likelihood, so no draw here depends on another segment's new
// value.
std::vector<double> AllelicFractionModeller::sampleMinorFractions(JavaUtil::Random& random) const {
  const AllelicFraction& af = *allelicFraction;
  std::vector<double> out(segments.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // A skipped segment uses no random numbers and keeps its NaN.
    if (segments[i].siteCount == 0) continue;
    const int index = static_cast<int>(i);
    out[i] = sliceSample(
        random,
        [&](double f) { return af.segmentLogLikelihood(index, meanBias, biasVariance, outlierProbability, f); }, 0,
        0.5, minorFractions[i], minorFractionWidths[i]);
  }
  return out;
}

// With numSamples = 100 and burnIn = 50 the loop runs i = 1 to 99 and keeps i = 50 to 99, which is
// 50 draws. The starting state is not kept, and fewer than 2 samples leave the chain without
// draws.
void AllelicFractionModeller::run(JavaUtil::Random& random, int numSamples, int burnIn) {
  if (numSamples < 2) return;
  for (int i = 1; i < numSamples; ++i) {
    // Each new value is stored before the next is drawn, because the following likelihoods read
    // the members. Reordering these steps changes both the conditioning and the sequence of random
    // numbers.
    meanBias = sampleMeanBias(random);
    biasVariance = sampleBiasVariance(random);
    outlierProbability = sampleOutlierProbability(random);
    minorFractions = sampleMinorFractions(random);
    // logLikelihood is not passed the minor fractions, so the new ones are put into the shared
    // AllelicFraction before the next iteration calls it.
    allelicFraction->minorFractions = minorFractions;
    if (i >= burnIn) {
      meanBiasDraws.push_back(meanBias);
      biasVarianceDraws.push_back(biasVariance);
      outlierProbabilityDraws.push_back(outlierProbability);
      minorFractionDraws.push_back(minorFractions);
    }
  }
}

// The draws are stored by iteration, so this gathers one segment's value from every kept iteration
// and summarises that column. A segment without sites yields a column of NaN.
std::vector<Posterior> AllelicFractionModeller::getMinorFractionPosteriors(double alpha) const {
  std::vector<Posterior> out;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    std::vector<double> draws;
    draws.reserve(minorFractionDraws.size());
    for (const auto& d : minorFractionDraws) draws.push_back(d[s]);
    out.push_back(computePosterior(std::move(draws), alpha));
  }
  return out;
}

Posterior AllelicFractionModeller::getMeanBiasPosterior(double alpha) const {
  return computePosterior(meanBiasDraws, alpha);
}

Posterior AllelicFractionModeller::getBiasVariancePosterior(double alpha) const {
  return computePosterior(biasVarianceDraws, alpha);
}

Posterior AllelicFractionModeller::getOutlierProbabilityPosterior(double alpha) const {
  return computePosterior(outlierProbabilityDraws, alpha);
}

}  // namespace cnv
