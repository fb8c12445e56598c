// KmerCoverageParam.cpp: coverage parameters of the multi-k-mer assembler.
#include "algo/assembler/local/KmerCoverageParam.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "base/math/Log10Math.h"

namespace {

// log10 of the probability that fewer than minReads of `depth` reads carry the allele.
double log10Missed(int32_t depth, int32_t minReads, double log10p) {
  double sum = -INFINITY;
  for (int32_t i = 0; i < minReads; ++i) sum = log10Add(sum, log10BinomialProbability(depth, i, log10p));
  return sum;
}

// Far beyond any sequencing depth: a search that gets here cannot succeed.
constexpr int32_t kMaxDepth = 100000000;

}  // namespace

void KmerCoverageParam::estimate(int32_t minKmer, int32_t minReads, double fraction, double miss, double readLength) {
  const double share = fraction * (readLength - minKmer) / readLength;
  if (!(share > 0) || !(miss > 0) || !(miss < 1))
    throw std::invalid_argument("k-mer coverage estimate: allele fraction " + std::to_string(fraction) +
                                " with k-mer size " + std::to_string(minKmer) + " in reads of " +
                                std::to_string(readLength) + " bases and miss probability " + std::to_string(miss) +
                                " can never be met");
  af = fraction;
  missProb = miss;
  log10MissProb = std::log10(miss);
  const double p = std::log10(share);
  for (depth = 10; !(log10MissProb > log10Missed(depth, minReads, p)); depth += 5)
    if (depth > kMaxDepth) throw std::invalid_argument("k-mer coverage estimate: no depth below 100000000 reaches it");
  // Once the normal probability rounds to 1 it can grow no more: stop there
  // rather than search forever for a miss probability below double precision.
  for (zScore = 3.0;; zScore += 0.2) {
    const double phi = std::erfc(-zScore / std::sqrt(2.0)) / 2;
    if (phi > 1 - missProb || phi >= 1.0) break;
  }
}

int32_t binomialCount(int32_t n, double log10p, double log10Limit) {
  double sum = -INFINITY;
  for (int32_t c = 0; c <= n; ++c) {
    sum = log10Add(sum, log10BinomialProbability(n, c, log10p));
    if (sum >= log10Limit) return c;
  }
  return n;
}

int32_t coverageQuantile(int32_t n, double p, double limit, double z) {
  const double lambda = n * p;
  if (lambda < 100) {
    const double bound = limit / std::exp(-lambda);
    if (bound <= 1) return 0;
    double sum = 1, term = 1;
    int32_t g = 0;
    // The sum tends to e^lambda; it stops growing (at most a few hundred terms
    // for lambda below 100) when the bound lies beyond it.
    for (int32_t k = 1; sum < bound; ++k) {
      term *= lambda / k;
      const double before = sum;
      sum += term;
      g = k;
      if (sum == before) break;
    }
    return g;
  }
  return static_cast<int32_t>(lambda - z * std::sqrt((1 - p) * lambda));
}
