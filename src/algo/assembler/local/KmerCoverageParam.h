// KmerCoverageParam.h: the depth at which an allele of a given fraction is
// seen by enough reads, and the quantiles the multi-k-mer assembler derives
// its smallest k-mer size and prune factor from.
#pragma once
#include <cstdint>

struct KmerCoverageParam {
  // Fills the set: the depth (from 10 in steps of 5) at which fewer than
  // minReads reads carrying an allele of fraction af (as seen through k-mers
  // of minKmer bases in reads of readLength) has a probability below missProb,
  // and the normal quantile (from 3.0 in steps of 0.2) of 1 - missProb.
  // std::invalid_argument when no depth can reach it: the allele would never be
  // seen (af * (readLength - minKmer) not positive) or missProb outside (0, 1).
  void estimate(int32_t minKmer, int32_t minReads, double af, double missProb, double readLength);

  double af = 0.2;
  double missProb = 1e-9;
  double log10MissProb = -9.0;
  double zScore = 3.0;
  int32_t depth = 200;
};

// The smallest count c whose cumulative log10 binomial probability of 0..c
// successes in n trials (success 10^log10p) reaches log10Limit; n when none.
int32_t binomialCount(int32_t n, double log10p, double log10Limit);

// The count g of reads with an allele of fraction p among n that is missed
// with probability `limit`: for n * p below 100 the Poisson quantile, else the
// normal approximation with quantile z.
int32_t coverageQuantile(int32_t n, double p, double limit, double z);
