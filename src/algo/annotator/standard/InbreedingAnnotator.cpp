// InbreedingAnnotator.cpp: genotype posteriors of the called diploid samples,
// the inbreeding coefficients and the excess-heterozygosity test.
#include "algo/annotator/standard/InbreedingAnnotator.h"

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "algo/annotator/standard/AnnotationHelpers.h"
#include "base/math/Log10Math.h"

namespace standard_annotation {

// Turns the genotype likelihoods of the called diploid samples into posteriors and sums them over
// the site. One pass over the samples fills two sets of totals: site-wide sums of the three
// genotype classes, and expected copies per kept allele. The inbreeding coefficients compare the
// heterozygote sums with the Hardy-Weinberg expectation, while excessHetPValue gets whole genotype
// counts rounded from the same posteriors. A site with no usable sample gets no value.
const AnnotationDescriptor InbreedingAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared "
     "against the Hardy-Weinberg expectation\""},
    {AnnotationDescriptor::kInfo, "AS_InbreedingCoeff", "A", "Float",
     "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample "
     "when compared against the Hardy-Weinberg expectation\""},
    {AnnotationDescriptor::kInfo, "ExcessHet", "1", "Float",
     "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Sums the chances of all heterozygote counts possible with these allele copies. With 0, 2 and 3
// genotypes there are 2 rare and 8 common copies, and mid is 2. The only other count, 0, has
// relative weight 2 / 16 = 0.125, so the result is 0.5 / 1.125 = 0.444.
double excessHetPValue(std::int32_t& homRef, std::int32_t het, std::int32_t& homVar) {
  if (homRef > homVar) std::swap(homRef, homVar);
  const double r = homRef, h = het, c = homVar;
  const double n = r + h + c;
  const double rare = h + 2 * r, common = h + 2 * c;
  if (rare <= 1) return 0.5;
  // Starts near the expected heterozygote count, where the weights are large, so that the products
  // do not start from a vanishing number. Homozygotes use up rare copies in pairs, so only counts
  // of the same parity as rare can occur.
  double mid = std::floor(rare * common / (2 * n - 1));
  if (std::fmod(mid, 2) != std::fmod(rare, 2)) mid += 1;
  // Probabilities of each heterozygote count of rare's parity, relative to
  // P(mid) = 1: the Hardy-Weinberg recurrence in both directions from mid.
  double total = 1, tail = 0;  // tail: the mid-p sum for h
  auto count = [&](double x, double p) {
    // The observed count adds half its weight and larger counts add all of it, which makes this
    // the mid-p tail towards more heterozygotes.
    if (x == h) tail += 0.5 * p;
    else if (x > h) tail += p;
  };
  count(mid, 1);
  double p = 1;
  // Each heterozygote holds one rare copy, so the count cannot pass rare.
  for (double x = mid; x + 2 <= rare; x += 2) {
    p *= (rare - x) * (common - x) / ((x + 1) * (x + 2));
    total += p;
    count(x + 2, p);
  }
  // The weight restarts at P(mid) = 1, because the downward recurrence also begins at mid.
  p = 1;
  for (double x = mid; x >= 2; x -= 2) {
    p *= x * (x - 1) / ((rare - x + 2) * (common - x + 2));
    total += p;
    count(x - 2, p);
  }
  return tail / total;
}

void InbreedingAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.varType == 0) return;
  // Kept alleles: REF and the ALTs of non-zero length; keptOf maps a context
  // allele to its kept index (-1 for a dropped ALT).
  std::vector<std::int32_t> keptOf;
  const std::vector<std::int32_t> kept = keptAlleles(*c.alts, &keptOf);
  const int K = static_cast<int>(kept.size());
  if (K < 2) return;
  std::vector<double> hetSum(K, 0), homSum(K, 0);
  double homRefSum = 0, hetSiteSum = 0, homVarSum = 0;
  std::int32_t homRef = 0, het = 0, homVar = 0;
  std::int64_t N = 0, ploidySum = 0;
  std::vector<double> P;
  for (std::size_t s = 0; s < c.samples->size(); ++s) {
    if (!isCalled(c, static_cast<int>(s))) continue;
    const GenotypeLikelihoods& g = (*c.genotypeLikelihoods)[s];
    ploidySum += g.ploidy;
    if (g.ploidy != 2 || s >= c.genotypes.size() || c.genotypes[s].empty()) continue;
    // Posteriors of the diploid genotypes (k, j), k <= j, over kept alleles,
    // stored at j (j + 1) / 2 + k.
    P.assign(static_cast<std::size_t>(K * (K + 1) / 2), 0);
    bool complete = true;
    for (int j = 0; j < K; ++j) {
      for (int k = 0; k <= j; ++k) {
        // Genotype likelihoods are stored for all context alleles, so kept indexes are translated
        // first. With kept alleles 0, 1 and 3, the pair k = 1, j = 2 reads entry 3 * 4 / 2 + 1 = 7
        // and is stored at 2 * 3 / 2 + 1 = 4.
        const std::size_t full = static_cast<std::size_t>(kept[j]) * (kept[j] + 1) / 2 + kept[k];
        if (full >= g.gl.size()) complete = false;
        else P[static_cast<std::size_t>(j * (j + 1) / 2 + k)] = g.gl[full];
      }
    }
    // A sample whose likelihoods do not reach every kept genotype is left out of N and all sums,
    // so no zero left by P.assign is taken for a likelihood.
    if (!complete) continue;
    ++N;
    normalizeLog10(P, false, false);
    auto post = [&](int k, int j) { return P[static_cast<std::size_t>(j * (j + 1) / 2 + k)]; };
    // The called genotype as kept allele indexes e <= d.
    int e = -1, d = -1;
    const std::vector<std::int32_t>& counts = c.genotypes[s];
    for (std::size_t a = 0; a < counts.size(); ++a) {
      // Expands copies per allele into two indexes: with all alleles kept, counts of 1, 0, 1 give
      // e = 0 and d = 2.
      for (int copy = 0; copy < counts[a]; ++copy) {
        if (e < 0) e = keptOf[a];
        else d = keptOf[a];
      }
    }
    if (e > 0 && d > 0 && e != d) {
      // An ALT/ALT heterozygote counts as a non-reference homozygote.
      ++homVar;
      homVarSum += 1.0;
    } else {
      // The site is judged as REF against one ALT, the called one. A homozygous reference call has
      // none, so the first kept ALT stands in.
      const int o = d > 0 ? d : 1;
      const double pRef = post(0, 0), pHet = post(0, o), pVar = post(o, o);
      homRefSum += pRef;
      hetSiteSum += pHet;
      homVarSum += pVar;
      // A posterior becomes a whole genotype from 0.5 up: 0.7, 0.2 and 0.1 add one homRef, while
      // 0.4, 0.3 and 0.3 add nothing.
      homRef += static_cast<std::int32_t>(std::round(pRef));
      het += static_cast<std::int32_t>(std::round(pHet));
      homVar += static_cast<std::int32_t>(std::round(pVar));
    }
    // The sums are expected allele copies: a homozygote carries two of its allele, and a
    // heterozygote gives one to each of its two.
    homSum[0] += 2 * post(0, 0);
    for (int j = 1; j < K; ++j) {
      for (int k = 0; k < j; ++k) {
        hetSum[k] += post(k, j);
        hetSum[j] += post(k, j);
      }
      homSum[j] += 2 * post(j, j);
    }
  }
  if (N == 0) return;
  if (N >= 10) {
    const double twoN = 2.0 * static_cast<double>(N);
    // p is the expected REF frequency. For 10 samples with sums 4, 4 and 2 it is (4 + 2) / 10 =
    // 0.6, so 20 * 0.6 * 0.4 = 4.8 heterozygotes are expected and the coefficient is 1 - 4 / 4.8 =
    // 0.1667.
    const double p = (homRefSum + hetSiteSum / 2) / (homRefSum + hetSiteSum + homVarSum);
    setSiteValue(*this, record, "InbreedingCoeff", "%.4f", 1 - hetSiteSum / ((1 - p) * twoN * p));
    double T = 0;
    if (K == 2)
      for (int a = 0; a < K; ++a) T += homSum[a] + hetSum[a];
    else
      T = static_cast<double>(ploidySum);
    // Starts at 1 because REF gets no value, and follows the order of the kept ALTs.
    for (int j = 1; j < K; ++j) {
      const double f = (homSum[j] + hetSum[j]) / T;
      const double v = 1 - hetSum[j] / ((1 - f) * twoN * f);
      setAlleleValue(*this, record, "AS_InbreedingCoeff", "%.4f", v);
    }
  }
  const double pValue = excessHetPValue(homRef, het, homVar);
  // A p-value that underflows to 0 has no finite logarithm, so a fixed large number is written.
  if (pValue == 0)
    setInfo(record, "ExcessHet", "%.4f", static_cast<double>(INT_MAX));
  else
    setSiteValue(*this, record, "ExcessHet", "%.4f", -10 * std::log10(pValue));
}

}  // namespace standard_annotation
