// SomaticLikelihoodModel.h: how well a mixture of a site's alleles, in
// proportions under a Dirichlet prior, explains one sample's reads; the
// model evidence and the somatic log-odds of each alternate allele.
#pragma once
#include <cstddef>
#include <vector>

namespace onco {

// Pure functions of their arguments, callable from any thread. Likelihood
// tables are read-major: entry r * nAllele + a is log10 P(read r | allele a),
// allele 0 the reference; entries may be -infinity (no haplotype carries the
// allele), never NaN. Sizes that disagree are programming errors (assert).
class SomaticLikelihoodModel {
 public:
  // The posterior loop stops after this many steps whatever the change: a
  // table that never settles must not hold up an engine.
  static constexpr int kMaxIterations = 10000;

  // ψ(x) for x > 0.
  static double digamma(double x);
  // The Dirichlet posterior of the allele fractions by the mean-field
  // fixed point; `posterior` gets nAllele values. Stops when the summed change
  // falls below 0.001, when it is not a finite number (the last finite
  // estimate is kept), or after kMaxIterations steps.
  static void getAlleleFractionsPosterior(std::size_t nRead, std::size_t nAllele,
                                          const std::vector<double>& log10Likelihoods,
                                          const std::vector<double>& priorPseudocounts, std::vector<double>& posterior);
  // log10 of the model evidence of the reads under the prior.
  static double log10Evidence(std::size_t nRead, std::size_t nAllele, const std::vector<double>& log10Likelihoods,
                              const std::vector<double>& priorPseudocounts);
};

// Expected log10 allele fractions of a Dirichlet with parameters `alpha`.
void log10MeanFractions(const std::vector<double>& alpha, std::vector<double>& weights);
// The reads' summed allele responsibilities under the Dirichlet `alpha`.
void expectedCounts(std::size_t nRead, std::size_t nAllele, const std::vector<double>& log10Likelihoods,
                    const std::vector<double>& alpha, std::vector<double>& counts);
// Entry j - 1: the evidence with every allele minus the evidence without
// allele j, flat priors; empty for nAllele <= 1.
void somaticLodsPerAllele(std::size_t nRead, std::size_t nAllele, const std::vector<double>& log10Likelihoods,
                          std::vector<double>& lods);

}  // namespace onco
