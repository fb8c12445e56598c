// AreaInfo.cpp: the per-region read summary of the area-info table.
#include "algo/onco/TNhaplotyper/AreaInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"

namespace onco::tnhaplotyper {

// Boils a region's read likelihoods down to the counts and entropy of one table line.
// haplotypeOrder ranks the haplotypes, and calcAreaInfo walks each read's likelihoods in that
// ranking, so the ranking settles near ties. writeAreaInfoLine prints the result and divides by
// the total, so it belongs after a calcAreaInfo call that returned true.
std::vector<std::int32_t> haplotypeOrder(const std::vector<double>& scores) {
  std::vector<std::int32_t> order(scores.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&scores](std::int32_t a, std::int32_t b) {
    return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)];
  });
  return order;
}

bool calcAreaInfo(std::size_t nAlleles, const std::vector<std::int32_t>& order, const std::vector<double>& likelihoods,
                  const std::vector<ReadClip>& clips, const std::vector<std::uint32_t>& status,
                  std::int32_t tumorSample, bool tumor, bool others, AreaInfo& info) {
  const std::size_t nH = order.size();
  std::vector<std::int32_t> counts(nH, 0);
  std::int32_t good = 0;
  if (nH == 0) return false;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Read& r = *clips[i].read;
    const bool isTumor = r.readGroup != nullptr && r.readGroup->sampleIndex == tumorSample;
    if (isTumor ? !tumor : !others) continue;
    const double* row = &likelihoods[i * nH];
    if (std::isnan(row[0])) continue;
    // The total grows in place and is not cleared here, so `info` must arrive with a total of 0.
    ++info.total;
    if (!(status[i] & 2)) continue;
    ++good;
    double best = -std::numeric_limits<double>::infinity(), second = best;
    std::size_t bestIndex = 0;
    for (std::size_t j = 0; j < nH; ++j) {
      const double x = row[static_cast<std::size_t>(order[j])];
      // A later haplotype must win by more than 1e-6: after -3.0, a value of -2.9999999 leaves the
      // read where it is.
      if (x - 1e-6 > best) {
        second = best;
        best = x;
        bestIndex = j;
      } else if (x > second) {
        second = x;
      }
    }
    ++counts[bestIndex];
  }
  if (info.total == 0) return false;
  const double total = info.total;
  info.poor = info.total - good;
  info.haplotypes = static_cast<std::int32_t>(nAlleles);
  double entropy = 0;
  for (std::int32_t c : counts)
    if (c > 0) entropy -= (c / total) * std::log(c / total);
  // Each poor read adds its own 1/total term. With 10 reads, counts 6 and 2 and 2 poor reads, the
  // sum is 0.306 + 0.322 + 2 * 0.230 = 1.089.
  if (info.poor > 0) entropy -= info.poor * (1 / total) * std::log(1 / total);
  info.entropy = entropy;
  if (nH > 2) {
    // Sorting loses which haplotype a count belongs to, so nothing after this may index counts by
    // haplotype.
    std::sort(counts.begin(), counts.end());
    info.diploid = counts[nH - 1] + counts[nH - 2];
  } else {
    info.diploid = info.total - info.poor;
  }
  return true;
}

int writeAreaInfoLine(std::FILE* out, const Interval& region, const AreaInfo& info) {
  const double total = info.total;
  return std::fprintf(out, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", region.contig,
                      static_cast<int>(region.start + 1), static_cast<int>(region.end), info.total, info.diploid,
                      info.poor, info.diploid / total, info.poor / total, info.entropy, info.haplotypes,
                      info.phaseSpan) < 0
             ? -1
             : 0;
}

}  // namespace onco::tnhaplotyper
