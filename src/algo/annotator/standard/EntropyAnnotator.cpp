// EntropyAnnotator.cpp: the haplotype entropy of a site's reads, registered
// from its own unit after the standard annotators.
#include "algo/annotator/standard/EntropyAnnotator.h"

#include <cstdint>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/pairhmm/ReadMarks.h"
#include "base/math/Log10Math.h"
#include "readdata/reads/ReadClip.h"

namespace standard_annotation {

// Measures how evenly the usable reads over a site spread across the haplotypes they were
// realigned to. Reads are tallied per haplotype index, and the log10 number of ways to deal them
// out in those group sizes is divided by the read count. Only sites with scored reads and no
// pileup get a value.
const AnnotationDescriptor EntropyAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

std::unique_ptr<Annotator::RawData> EntropyAnnotator::newRawData(const std::string& key) {
  return std::make_unique<SumRawData>(key);
}

void EntropyAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.pileup != nullptr || c.readLikelihoods == nullptr || c.reads == nullptr) return;
  const std::size_t columns = c.alts->size() + 1;
  std::vector<std::int32_t> perHaplotype;
  int n = 0;
  for (std::size_t r = 0; r < c.reads->size(); ++r) {
    const ReadClip& clip = (*c.reads)[r];
    if (!(clip.sloc <= c.position && c.position < clip.eloc)) continue;
    if (pairhmm::isUnusableRead(c.readLikelihoods + r * columns)) continue;
    ++n;
    const auto* realigned = dynamic_cast<const RealignedRead*>(clip.read);
    // Such a read stays in `n` but joins no group, which has the same effect as a haplotype of its
    // own, since log10(1!) is 0.
    if (realigned == nullptr || realigned->haplotypeIndex < 0) continue;
    const std::size_t h = static_cast<std::size_t>(realigned->haplotypeIndex);
    if (perHaplotype.size() <= h) perHaplotype.resize(h + 1, 0);
    ++perHaplotype[h];
  }
  // Four reads split 2 and 2 give log10(24 / (2 * 2)), about 0.778, or 0.195 per read; all four on
  // one haplotype give 0.
  double e = log10Factorial(n);
  for (std::int32_t count : perHaplotype) e -= log10Factorial(count);
  const double perRead = e / n;  // no read: NaN, as the format writes it
  setInfoDouble(record, "Entropy", &perRead);
}

namespace {
TemplateAnnotatorBuilder<EntropyAnnotator> entropyBuilder(EntropyAnnotator::kKeys);
}  // namespace

}  // namespace standard_annotation
