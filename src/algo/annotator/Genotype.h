// Genotype.h: the genotype likelihoods of one sample at a site, the cursor over
// genotypes in VCF order, and the per-site result of the allele-count models:
// the values that callers, the record filling and the annotators pass around.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

// One sample's log10 likelihoods, one per genotype in GenotypeIndex order
// (binom(alleles - 1 + ploidy, ploidy) values). Empty: no data at the site.
struct GenotypeLikelihoods {
  std::int32_t tag = 0;  // free for the producer; nothing here reads it
  std::int32_t ploidy = 2;
  std::vector<double> gl;
};

// The counts of the alleles of a genotype, REF first, and the genotype's
// position in VCF order: with its alleles sorted a1 <= ... <= aP, the index is
// the sum over m of binom(a_m + m - 1, m) (diploid: AA, AB, BB, AC, BC, CC).
// Enumerate with reset and next while index >= 0, or place a genotype with
// reset(0), one set per allele and getIndex.
//
// `held` lists the alleles with copies, highest first, so that a genotype's
// alleles are read in at most ploidy steps however many alleles the site
// has: a walk over every genotype then costs the genotypes times the ploidy,
// never the genotypes times the alleles. It is kept by reset and next and
// rebuilt by recalc; after set it is stale until getIndex.
class GenotypeIndex {
 public:
  GenotypeIndex(int numAlts, int ploidy) : counts(numAlts + 1, 0) { reset(ploidy); }

  // The first genotype of `ploidy` (every copy on REF); index -1 for ploidy 0.
  void reset(int p) {
    std::fill(counts.begin(), counts.end(), 0);
    counts[0] = p;
    ploidy = p;
    index = p > 0 ? 0 : -1;
    held.clear();
    if (p > 0) held.push_back(0);
  }

  // The next genotype in VCF order; after the last, index -1 and no copies.
  // The lowest allele with copies is held.back(), so no scan is needed.
  void next() {
    const int n = static_cast<int>(counts.size());
    if (n < 2) {  // REF alone: its one genotype was the last
      counts[0] = 0;
      held.clear();
      index = -1;
      return;
    }
    if (counts[0] > 0) {
      --counts[0];
      if (counts[0] == 0) held.pop_back();
      if (counts[1]++ == 0) held.insert(held.end() - (counts[0] > 0 ? 1 : 0), 1);
      ++index;
      return;
    }
    const int j = held.back();
    if (n < 3 || j >= n - 1) {
      counts[n - 1] = 0;
      held.clear();
      index = -1;
      return;
    }
    counts[0] = counts[j] - 1;
    counts[j] = 0;
    held.pop_back();
    if (counts[j + 1]++ == 0) held.push_back(j + 1);
    if (counts[0] > 0) held.push_back(0);
    ++index;
  }

  // Places `copies` of `allele`; the index is computed on demand.
  void set(int allele, int copies) {
    assert(copies >= 0 && "c >= 0");
    counts[allele] = copies;
    index = -1;
  }

  // Ploidy, index and held alleles from the counts; index stays -1 when
  // there are no copies.
  void recalc();

  int getIndex() {
    if (index < 0) recalc();
    return index;
  }

  // The index of the genotype of the alleles `sorted` (ascending, one entry
  // per copy), by the VCF formula: the sum over m of binom(a_m + m - 1, m).
  static std::int64_t indexOf(const std::vector<std::int32_t>& sorted) {
    std::int64_t index = 0;
    for (std::size_t m = 1; m <= sorted.size(); ++m)
      index += binomial(sorted[m - 1] + static_cast<int>(m) - 1, static_cast<int>(m));
    return index;
  }

  // binom(n, k) in 64-bit integers, 0 outside 0 <= k <= n.
  static std::int64_t binomial(int n, int k);
  // Genotypes of `ploidy` over `alleles` alleles.
  static std::int64_t count(int alleles, int ploidy) { return binomial(alleles - 1 + ploidy, ploidy); }

  std::int32_t index = 0;
  std::int32_t ploidy = 0;
  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> held;  // alleles with copies, highest first
};

inline std::int64_t GenotypeIndex::binomial(int n, int k) {
  if (k < 0 || n < 0 || k > n) return 0;
  int small = k < n - k ? k : n - k;
  std::int64_t r = 1;
  // Each partial product r * (m + i) / i is itself a binomial coefficient, so
  // the division is exact.
  for (int i = 1; i <= small; ++i) r = r * (n - small + i) / i;
  return r;
}

inline void GenotypeIndex::recalc() {
  const int n = static_cast<int>(counts.size()) - 1;
  int p = 0;
  for (int c : counts) p += c;
  ploidy = p;
  held.clear();
  for (int a = n; a >= 0; --a)
    if (counts[a] > 0) held.push_back(a);
  if (p == 0) {
    index = -1;
    return;
  }
  std::int64_t idx = binomial(n + p, p) - 1;
  int rem = p - counts[n];
  int j = n;
  while (rem > 0) {
    idx -= binomial(rem - 1 + j, j);
    if (j == 0) break;
    rem -= counts[j - 1];
    --j;
  }
  assert(idx >= 0 && "index >= 0");
  index = static_cast<std::int32_t>(idx);
}

// What the allele-count models say about one site (log10 values). Reused
// from site to site: every model clears both vectors before filling them.
struct AlleleCountResult {
  double log10LikelihoodAC0 = 0;
  double log10LikelihoodACNonZero = 0;
  double log10PriorAC0 = 0;
  double log10PriorACNonZero = 0;
  double log10PosteriorAC0 = 0;  // QUAL is -10 times this
  double log10PosteriorACNonZero = 0;
  std::vector<std::int32_t> mleCounts;              // per ALT
  std::vector<double> log10PosteriorAC0PerAllele;  // per ALT: log10 P(allele absent)
};
