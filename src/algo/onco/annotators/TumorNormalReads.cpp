// TumorNormalReads.cpp: the read rules of the tumor-normal annotator family.
#include "algo/onco/annotators/TumorNormalReads.h"

#include <atomic>
#include <cmath>

#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/InformativeReads.h"
#include "algo/onco/region/SiteAlleles.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco_annotation {
namespace {

// Decides which reads count for a sample and which allele each supports, from a likelihood table
// with one row per read. takesPart also rejects a missing table, which informativeBest and
// supportedSide do not check, so it has to be asked first. The trace flag is the one piece of
// state kept here.
std::atomic<bool> tracesOn{false};

// Column 0 is REF and the ALTs follow: with 2 ALTs, read 3 starts at element 9.
const double* rowOf(const AnnotationContextZIdeda& c, std::size_t i) {
  return c.readLikelihoods + i * (c.alts->size() + 1);
}

}  // namespace

const AnnotationContextZIdeda& asZIdeda(const AnnotationContext& context) {
  return dynamic_cast<const AnnotationContextZIdeda&>(context);
}

bool takesPart(const AnnotationContextZIdeda& c, std::size_t i, std::int32_t sample) {
  if (c.readLikelihoods == nullptr || std::isnan(rowOf(c, i)[0])) return false;
  if (c.readStatus != nullptr && ((*c.readStatus)[i] & c.statusMask) != c.statusMask) return false;
  return inputSampleOf(*(*c.reads)[i].read) == sample;
}

bool passesMapQual(const Read& read, bool normal) { return normal || (read.mapq != 0 && read.mapq != 255); }

int informativeBest(const AnnotationContextZIdeda& c, std::size_t i) {
  const double* row = rowOf(c, i);
  int best = -1, second = -1;
  onco::mostLikelyAlleles(row, c.alts->size() + 1, best, second);
  // Negated so that a NaN difference also ends as not informative.
  if (best < 0 || second < 0 || !(row[best] - row[second] > kInformativeMargin)) return -1;
  return best;
}

int supportedSide(const AnnotationContextZIdeda& c, std::size_t i) {
  const int best = informativeBest(c, i);
  if (best == 0) return 0;
  // calledAlt counts ALTs from 0, so calledAlt 1 is column 2.
  if (best == c.calledAlt + 1) return 1;
  return -1;
}

void switchOnAnnotatorTraces() { tracesOn.store(true, std::memory_order_relaxed); }
bool annotatorTracesOn() { return tracesOn.load(std::memory_order_relaxed); }

}  // namespace onco_annotation
