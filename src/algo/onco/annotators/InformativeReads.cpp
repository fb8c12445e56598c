// InformativeReads.cpp: the reads the tumor-normal annotators count.
#include "algo/onco/annotators/InformativeReads.h"

#include <cmath>

#include "algo/annotator/AnnotationContext.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco_annotation {

// Decides which allele each read speaks for. One pass over a likelihood row tracks the best and
// second-best alleles, and the best is returned only if it leads by more than the margin;
// informativeAlleles applies this to the reads of one sample. For the row -5.0, -1.0, -1.1 the
// best is 1 and the second 2, and their gap of 0.1 gives -1.
int informativeAllele(const std::vector<Allele>& alts, const double* row, double tolerance) {
  if (std::isnan(row[0])) return -1;
  int best = 0, second = -1;
  for (std::size_t j = 1; j <= alts.size(); ++j) {
    if (alts[j - 1].length == 0) continue;
    const int a = static_cast<int>(j);
    if (row[a] > row[best] + tolerance) {
      second = best;
      best = a;
    } else if (second < 0 || row[a] > row[second] + tolerance) {
      second = a;
    }
  }
  if (second < 0) return -1;
  return row[best] - row[second] > kInformativeMargin ? best : -1;
}

std::int32_t inputSampleOf(const Read& read) {
  return read.readGroup != nullptr ? read.readGroup->sampleIndex : -1;
}

bool isReverseStrand(const Read& read) { return (read.flag & 0x10) != 0; }

std::vector<std::int32_t> informativeAlleles(const AnnotationContext& c, std::int32_t inputSample) {
  std::vector<std::int32_t> alleles;
  if (c.reads == nullptr) return alleles;
  alleles.assign(c.reads->size(), -1);
  if (c.readLikelihoods == nullptr) return alleles;
  // ALTs of length 0 still have a column in each row, so they count towards the stride.
  const std::size_t width = c.alts->size() + 1;
  for (std::size_t i = 0; i < c.reads->size(); ++i) {
    const Read& read = *(*c.reads)[i].read;
    if (inputSampleOf(read) != inputSample || read.mapq == 0 || read.mapq == 255) continue;
    alleles[i] = informativeAllele(*c.alts, c.readLikelihoods + i * width);
  }
  return alleles;
}

}  // namespace onco_annotation
