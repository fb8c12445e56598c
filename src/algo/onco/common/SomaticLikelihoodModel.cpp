// SomaticLikelihoodModel.cpp: the Dirichlet mixture of a site's alleles, its
// evidence and the somatic log-odds.
#include "algo/onco/common/SomaticLikelihoodModel.h"

#include <cassert>
#include <cmath>
#include <span>

#include "base/math/Log10Math.h"

namespace onco {
namespace {

// Fits a Dirichlet over a site's allele fractions to a table of read likelihoods and scores the
// fit as log10 evidence. getAlleleFractionsPosterior alternates expectedCounts with adding the
// prior until the estimate settles, log10Evidence scores that estimate, and somaticLodsPerAllele
// compares the evidence with and without each alternate allele. The gamma functions work in
// natural logs, so their results are multiplied by log10(e) before they meet the log10 tables.
constexpr double kLog10E = 0.4342944819032518;

// The read's responsibilities: log10 weights plus its row, made linear
// probabilities summing to 1.
void responsibilities(const double* row, const std::vector<double>& weights, std::vector<double>& p) {
  // Equal weights and a row of -1 and -2 give about 0.909 and 0.091.
  p.resize(weights.size());
  for (std::size_t a = 0; a < weights.size(); ++a) p[a] = weights[a] + row[a];
  normalizeLog10(std::span<double>(p), false, false);
}

}  // namespace

double SomaticLikelihoodModel::digamma(double x) {
  assert(x > 0 && "x > 0.");
  // This close to zero the remaining terms are of the order of x, so neither the shift nor the
  // series is needed.
  if (x <= 1e-5) return -0.5772156649015329 - 1 / x;
  // Shift up to where the asymptotic series holds: ψ(x) = ψ(x + 1) - 1/x.
  double shift = 0;
  // Each step pays for moving x up by one: x = 1 takes 48 steps to reach 49.
  while (x < 49) {
    shift -= 1 / x;
    x += 1;
  }
  // With x at least 49, t is at most 1/2401, so three correction terms are enough.
  const double t = 1 / (x * x);
  return shift + std::log(x) - 0.5 / x - t * (0.08333333333333333 - t * (0.008333333333333333 - t / 252));
}

void log10MeanFractions(const std::vector<double>& alpha, std::vector<double>& weights) {
  double total = 0;
  for (double a : alpha) total += a;
  // The mean of a log lies below the log of the mean: for alpha {1, 1} each weight is ψ(1) - ψ(2)
  // = -1, or -0.434 in log10, not log10(0.5) = -0.301.
  const double s = SomaticLikelihoodModel::digamma(total);
  weights.resize(alpha.size());
  for (std::size_t i = 0; i < alpha.size(); ++i) weights[i] = (SomaticLikelihoodModel::digamma(alpha[i]) - s) * kLog10E;
}

void expectedCounts(std::size_t nRead, std::size_t nAllele, const std::vector<double>& log10Likelihoods,
                    const std::vector<double>& alpha, std::vector<double>& counts) {
  std::vector<double> weights, p;
  log10MeanFractions(alpha, weights);
  counts.assign(nAllele, 0.0);
  for (std::size_t r = 0; r < nRead; ++r) {
    responsibilities(&log10Likelihoods[r * nAllele], weights, p);
    // Each read hands out a total of 1, so the counts add up to the number of reads.
    for (std::size_t a = 0; a < nAllele; ++a) counts[a] += p[a];
  }
}

void SomaticLikelihoodModel::getAlleleFractionsPosterior(std::size_t nRead, std::size_t nAllele,
                                                         const std::vector<double>& log10Likelihoods,
                                                         const std::vector<double>& priorPseudocounts,
                                                         std::vector<double>& posterior) {
  assert(log10Likelihoods.size() == nRead * nAllele && "log10Likelihoods.size() == nRead * nAllele");
  assert(priorPseudocounts.size() == nAllele && "priorPseudocounts.size() == nAllele");
  // The search starts from all ones whatever the prior. Without reads and with a flat prior the
  // first step changes nothing and ends the loop.
  posterior.assign(nAllele, 1.0);
  std::vector<double> counts, next(nAllele);
  for (int step = 0; step < kMaxIterations; ++step) {
    expectedCounts(nRead, nAllele, log10Likelihoods, posterior, counts);
    double change = 0;
    for (std::size_t a = 0; a < nAllele; ++a) {
      next[a] = counts[a] + priorPseudocounts[a];
      change += std::fabs(next[a] - posterior[a]);
    }
    // Tested before the swap so that a NaN or infinity in `next` does not replace the estimate; a
    // NaN would also never pass the test below and would use up all the steps.
    if (!std::isfinite(change)) return;  // keeps the last finite estimate
    posterior.swap(next);
    if (change < 0.001) return;
  }
}

double SomaticLikelihoodModel::log10Evidence(std::size_t nRead, std::size_t nAllele,
                                             const std::vector<double>& log10Likelihoods,
                                             const std::vector<double>& priorPseudocounts) {
  assert(log10Likelihoods.size() == nRead * nAllele && "log10Likelihoods.size() == nRead*nAllele");
  assert(priorPseudocounts.size() == nAllele && "priorPseudocounts.size() == nAllele");
  std::vector<double> alpha;
  getAlleleFractionsPosterior(nRead, nAllele, log10Likelihoods, priorPseudocounts, alpha);
  auto logNormaliser = [](const std::vector<double>& v) {
    int sign;  // lgamma_r: plain lgamma writes the global signgam, a race between threads
    double sum = 0, lg = 0;
    for (double x : v) {
      sum += x;
      lg += lgamma_r(x, &sign);
    }
    return (lgamma_r(sum, &sign) - lg) * kLog10E;
  };
  // The prior's normaliser minus the posterior's. Without reads and with a flat prior the two are
  // equal and the evidence is 0.
  double evidence = logNormaliser(priorPseudocounts) - logNormaliser(alpha);
  std::vector<double> weights, p;
  log10MeanFractions(alpha, weights);
  for (std::size_t r = 0; r < nRead; ++r) {
    const double* row = &log10Likelihoods[r * nAllele];
    responsibilities(row, weights, p);
    double term = 0;
    for (std::size_t a = 0; a < nAllele; ++a) {
      // An allele no read can come from has responsibility 0: no likelihood
      // term (0 times -infinity) and no entropy term.
      if (p[a] > 0) term += row[a] * p[a];
      // The cutoff avoids log10(0), and what it leaves out is below 8e-8 per allele.
      if (p[a] >= 1e-8) term -= p[a] * std::log10(p[a]);
    }
    evidence += term;
  }
  return evidence;
}

void somaticLodsPerAllele(std::size_t nRead, std::size_t nAllele, const std::vector<double>& log10Likelihoods,
                          std::vector<double>& lods) {
  lods.clear();
  if (nAllele <= 1) return;
  // Computed once, since the full model is the same for each allele tested.
  const double all = SomaticLikelihoodModel::log10Evidence(nRead, nAllele, log10Likelihoods,
                                                           std::vector<double>(nAllele, 1.0));
  std::vector<double> reduced;
  reduced.reserve(nRead * (nAllele - 1));
  const std::vector<double> flat(nAllele - 1, 1.0);
  for (std::size_t j = 1; j < nAllele; ++j) {
    reduced.clear();
    // Dropping column j keeps the table read-major: with 3 alleles and j = 1, entries 0, 2, 3, 5
    // and so on remain.
    for (std::size_t k = 0; k < log10Likelihoods.size(); ++k)
      if (k % nAllele != j) reduced.push_back(log10Likelihoods[k]);
    // Positive when the reads are better explained with allele j than without it.
    lods.push_back(all - SomaticLikelihoodModel::log10Evidence(nRead, nAllele - 1, reduced, flat));
  }
}

}  // namespace onco
