// HighConfidenceCounts.cpp: the high-confidence read counts of a site of
// Somalyx's small-variant detector (calcAltRefCnt).
#include "algo/onco/somalyx/smallvariant/HighConfidenceCounts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "algo/onco/somalyx/smallvariant/TumorNormalLikelihoods.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco::somalyx {
namespace {

// Sorts the reads of one site into ALT and REF supporters by the gap between their two
// likelihoods. A first loop fills the gaps and tumor marks for all reads, because the threshold
// comes from the tumor reads' mean gap and must be fixed before anything is counted. A second loop
// counts the tumor reads, and a third the normal reads against that same threshold.
constexpr double kMinDifference = 0.1;

std::int32_t sampleOf(const ReadClip& c) {
  return c.read->readGroup != nullptr ? c.read->readGroup->sampleIndex : -1;
}

void printRead(const char* what, const ReadClip& c, bool tumor, const double* row, std::size_t width) {
  std::fprintf(stderr, "%s %s\t%u\t%d\t%s\t%c\n", what, c.read->name, c.sloc + 1, c.eoff - c.soff,
               c.read->cigarString().c_str(), tumor ? 'T' : 'N');
  for (std::size_t a = 0; a < width; ++a) std::fprintf(stderr, "\t%f", row[a]);
  std::fprintf(stderr, "\n");
}

}  // namespace

HighConfidenceCounts calcAltRefCnt(const TNInfoInputs& in, std::uint32_t required, std::size_t k,
                                   double hcSigFactor, bool hasNormal, int debug) {
  HighConfidenceCounts out;
  const std::size_t width = in.altCount + 1, reads = in.reads->size();
  std::vector<double> d(reads);
  std::vector<char> tumor(reads);
  double sum = 0;
  int above = 0;
  for (std::size_t r = 0; r < reads; ++r) {
    const double* row = in.likelihoods + r * width;
    // Column 0 is REF, so ALT k sits in column k + 1. A NaN in either makes d NaN, which fails
    // every comparison below.
    d[r] = row[k + 1] - row[0];
    tumor[r] = sampleOf((*in.reads)[r]) == in.tumorSample;
    if (tumor[r] && d[r] >= kMinDifference) {
      sum += d[r];
      ++above;
    }
  }
  // With hcSigFactor 0.5 and tumor gaps 2, 4, -3 and 0.05, the mean of 2 and 4 is 3 and the
  // threshold 1.5: two reads count as ALT, one as REF, and the last as neither.
  if (above > 0) out.threshold = std::max(kMinDifference, hcSigFactor * sum / above);
  const bool dump = (debug & 0x100) != 0;
  if (dump) std::fprintf(stderr, "call_alt_idx = %d sig_thresh = %f\n", static_cast<int>(k), out.threshold);
  for (std::size_t r = 0; r < reads; ++r) {
    if (!tumor[r]) continue;
    if (std::fabs(d[r]) >= out.threshold) ++(d[r] > 0 ? out.tumorAlt : out.tumorRef);
    if (dump && d[r] >= kMinDifference) printRead("tumorAlt", (*in.reads)[r], true, in.likelihoods + r * width, width);
  }
  if (dump)
    std::fprintf(stderr, "high confidence tumor alt cnt = %d, depth = %d\n", out.tumorAlt,
                 out.tumorAlt + out.tumorRef);
  if (!hasNormal) return out;
  for (std::size_t r = 0; r < reads; ++r) {
    // Written as a negated >= so that a NaN gap is skipped too; a plain < would let it through and
    // count it as REF.
    if (tumor[r] || ((*in.clipStatus)[r] & required) != required || !(std::fabs(d[r]) >= kMinDifference)) continue;
    const bool alt = d[r] > 0;
    ++(alt ? out.normalAlt : out.normalRef);
    if (std::fabs(d[r]) >= out.threshold) ++(alt ? out.normalHcAlt : out.normalHcRef);
    if (dump && alt) printRead("normalAlt", (*in.reads)[r], false, in.likelihoods + r * width, width);
  }
  if (dump)
    std::fprintf(stderr, "high confidence normal alt cnt = %d, depth = %d\n", out.normalHcAlt,
                 out.normalHcAlt + out.normalHcRef);
  return out;
}

}  // namespace onco::somalyx
