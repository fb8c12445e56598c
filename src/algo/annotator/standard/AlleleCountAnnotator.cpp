// AlleleCountAnnotator.cpp: allele counts and frequencies of the called
// genotypes and of the maximum-likelihood allele counts.
#include "algo/annotator/standard/AlleleCountAnnotator.h"

#include <algorithm>
#include <cstdint>

#include "algo/annotator/standard/AnnotationHelpers.h"

namespace standard_annotation {

// Turns the genotypes of the called samples into allele counts and frequencies. The ploidies are
// summed first, because that total divides both AF and MLEAF; a pass over the ALTs then writes one
// value per key for each ALT still present, and the total itself goes out last as AN.
const AnnotationDescriptor AlleleCountAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {AnnotationDescriptor::kInfo, "AC", "A", "Integer",
     "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {AnnotationDescriptor::kInfo, "AF", "A", "Float",
     "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {AnnotationDescriptor::kInfo, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same "
     "order as listed\""},
    {AnnotationDescriptor::kInfo, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same "
     "order as listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void AlleleCountAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.alts->empty()) return;
  const int nSamples = static_cast<int>(c.samples->size());
  std::int64_t an = 0;
  for (int s = 0; s < nSamples; ++s)
    if (isCalled(c, s)) an += (*c.genotypeLikelihoods)[s].ploidy;
  // Leaving here also keeps the divisions below from dividing by zero.
  if (an == 0) return;
  const std::vector<std::int32_t>* mle = c.alleleCountResult ? &c.alleleCountResult->mleCounts : nullptr;
  for (std::size_t i = 1; i <= c.alts->size(); ++i) {
    // A removed ALT gets no value but still uses up its index, so `i` keeps matching the genotype
    // counts and the model's counts.
    if ((*c.alts)[i - 1].length == 0) continue;
    std::int64_t ac = 0;
    for (int s = 0; s < nSamples; ++s)
      if (isCalled(c, s) && static_cast<std::size_t>(s) < c.genotypes.size() && i < c.genotypes[s].size())
        ac += c.genotypes[s][i];
    setInfo(record, "AC", "%lld", static_cast<long long>(ac));
    // Two called diploid samples 0/1 and 1/1 give ac = 1 + 2 = 3 and an = 4, so AF is 0.750.
    setInfo(record, "AF", "%.3f", static_cast<double>(ac) / static_cast<double>(an));
    // A site the models did not count gives the MLE keys no value.
    if (mle != nullptr && i <= mle->size()) {
      const std::int32_t m = (*mle)[i - 1];
      setInfo(record, "MLEAC", "%d", m);
      // The model's count is not taken from the genotypes and may exceed `an`: 5 over 4 is written
      // as 1.000.
      setInfo(record, "MLEAF", "%.3f", std::min(1.0, static_cast<double>(m) / static_cast<double>(an)));
    } else {
      setInfo(record, "MLEAC", "%s", ".");
      setInfo(record, "MLEAF", "%s", ".");
    }
  }
  setInfo(record, "AN", "%lld", static_cast<long long>(an));
}

}  // namespace standard_annotation
