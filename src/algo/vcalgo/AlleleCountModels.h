// AlleleCountModels.h: from per-sample genotype likelihoods to the site's
// posterior that no ALT copy is present (the call quality), the
// maximum-likelihood count of each ALT, and each ALT's posterior of absence.
#pragma once
#include <cstddef>
#include <vector>

#include "algo/annotator/Genotype.h"

// Every entry takes the number of ALTs, one GenotypeLikelihoods per sample
// (empty ones are skipped), a prior vector and the result to fill. The
// coalescent models take log10 priors of the total ALT count (entry k for
// count k; at least chromosomes + 1 entries, and every entry after the first
// counts towards the prior of a count above 0). The frequency model takes one
// linear pseudo-count per allele, REF first. No state is kept: any thread.
//
// A sample is informative when its likelihoods sum to less than -0.1. Sums of
// probabilities are exact (not the tabled log10Add), so results agree with a
// direct enumeration to rounding.

// Exactly one ALT, diploid samples (informative ones only).
struct BiAllelicDiploidACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                      const std::vector<double>& priors, AlleleCountResult& result);
};
// Exactly one ALT, any ploidies; each sample's vector holds P + 1 values
// indexed by the ALT copies.
struct BiAllelicACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                      const std::vector<double>& priors, AlleleCountResult& result);
};
// Any number of ALTs on diploid samples; one ALT is the biallelic model.
struct MultiAllelicDiploidACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                      const std::vector<double>& priors, AlleleCountResult& result);
};
// Any number of ALTs, any ploidies; one ALT is the biallelic model.
struct MultiAllelicACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                      const std::vector<double>& priors, AlleleCountResult& result);
};
// Allele frequencies by expectation-maximisation (every sample with data).
struct FrequencyEMACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                      const std::vector<double>& pseudoCounts, AlleleCountResult& result);
};

// The exact biallelic computations over diploid samples (informative ones
// only, or every sample with data) and over any ploidy (informative ones; the
// flag is not read). Counts whose likelihood falls 6 log10 units below the
// best are not computed.
void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls,
                               const std::vector<double>& log10Priors, AlleleCountResult& result,
                               bool informativeOnly);
void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls,
                                 const std::vector<double>& log10Priors, AlleleCountResult& result,
                                 bool flag);

// One sample's normalised log10 genotype posteriors under the log10 allele
// frequencies (one per allele of `index`) into `out` (one per genotype);
// `index` is used as the cursor and left at its end.
void genotype_posteriors(double* out, const std::vector<double>& log10AlleleFrequencies,
                         const double* likelihoods, int ploidy, GenotypeIndex& index);

// One read's log10 likelihood for the genotype at `index`, times the ploidy:
// log10 of the sum over alleles of copies x 10^lik[allele], the sum taken in
// allele order from -infinity with log10Add. Alleles without copies add
// nothing, so only the genotype's own are visited; `plainRow` says that no
// entry of `lik` is NaN or +infinity (which would make every term NaN, and is
// then added as a walk over every allele would).
double genotypeReadLikelihood(const GenotypeIndex& index, const double* lik, bool plainRow);
// True when none of the n values is NaN or +infinity.
bool isPlainRow(const double* lik, std::size_t n);

// The largest number of ALT alleles whose genotypes at `ploidy` stay within a
// million: 1412 for ploidy 2, 179 for ploidy 3, 999999 for ploidy 1. The
// Haplotyper's default max_alt_alleles, and the most ALTs of a given record
// the Genotyper takes.
std::int32_t defaultMaxAltAlleles(int ploidy);

// True when the likelihoods sum to less than -0.1.
bool isInformative(const std::vector<double>& likelihoods);
