// AreaInfo.cpp: the read-support summary of a region and its area-info line.
#include "algo/onco/somalyx/smallvariant/AreaInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/onco/region/RegionSteps.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/Allele.h"

namespace onco::somalyx {

// Assigns each usable read of the chosen samples to its best-scoring haplotype and condenses the
// tallies into read counts and an entropy, which areaInfoLine then prints as one tab-separated
// row. `matrix` is row-major, one row per clip and one column per haplotype, and `status` runs
// parallel to `clips`. `info` is reset first, so a false return leaves none of an earlier region's
// values.
bool calcAreaInfo(const std::vector<Allele>& haplotypes, const std::vector<std::int32_t>& order,
                  const std::vector<double>& matrix, const std::vector<ReadClip>& clips,
                  const std::vector<std::uint32_t>& status, std::int32_t tumorSample, AreaInfo& info, bool tumor,
                  bool normal, bool trace) {
  info = AreaInfo{};
  const std::size_t nH = haplotypes.size();
  std::vector<std::int32_t> counts(nH, 0);
  std::int32_t good = 0;
  for (std::size_t j = 0; j < clips.size() && nH > 0; ++j) {
    const Read& read = *clips[j].read;
    // A read without a read group counts as normal.
    const bool isTumor = read.readGroup != nullptr && read.readGroup->sampleIndex == tumorSample;
    if (!(isTumor ? tumor : normal)) continue;
    const double* row = &matrix[j * nH];
    // A NaN in the first column drops the read before it is counted, so it is not a poor read
    // either.
    if (std::isnan(row[0])) continue;
    ++info.totalReads;
    if (!(status[j] & kClipWellExplained)) continue;
    // Ties within 1e-6 go to the haplotype of higher score, the earlier in `order`.
    double best = -std::numeric_limits<double>::infinity();
    std::int32_t bestIndex = -1;
    for (const std::int32_t h : order)
      if (row[h] > best + 1e-6) {
        best = row[h];
        bestIndex = h;
      }
    // No likelihood above -infinity: no haplotype explains it after all.
    if (bestIndex < 0) continue;
    ++good;
    ++counts[static_cast<std::size_t>(bestIndex)];
  }
  // Also reached with no haplotypes, as the loop then never runs; returning here keeps the
  // divisions below from a zero total.
  if (info.totalReads == 0) return false;
  info.poorReads = info.totalReads - good;
  info.haplotypeCount = static_cast<std::int32_t>(nH);
  const double total = info.totalReads;
  double entropy = 0;
  for (const std::int32_t c : counts)
    if (c > 0) entropy -= c / total * std::log(c / total);
  // Each poor read enters as a class of its own. With counts 6 and 2 plus 2 poor reads, total 10,
  // the entropy is 0.307 + 0.322 + 0.461 = 1.089.
  if (info.poorReads > 0) entropy -= info.poorReads * (1 / total) * std::log(1 / total);
  if (nH > 2) {
    // Sorting loses the link from count to haplotype, so with more than two haplotypes the trace
    // prints the counts in ascending order.
    std::sort(counts.begin(), counts.end());
    info.diploidReads = counts[nH - 1] + counts[nH - 2];
  } else {
    info.diploidReads = good;
  }
  info.entropy = entropy;
  info.valid = true;
  if (trace) {
    std::fprintf(stderr, "In calcEntropy, totReadCnt = %d, badReadCnt = %d, readCnt for alleles are : ",
                 info.totalReads, info.poorReads);
    for (const std::int32_t c : counts) std::fprintf(stderr, "%d ", c);
    std::fprintf(stderr, ", Entropy = %f , Base entropy for diploidy is %f\n", entropy, std::log(2.0));
  }
  return true;
}

std::string areaInfoLine(const Interval& region, const AreaInfo& info) {
  const double total = info.totalReads;
  auto format = [&](char* out, std::size_t size) {
    // Start 99 and end 200, zero-based and half-open, print as 100 and 200.
    return std::snprintf(out, size, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", region.contig,
                         static_cast<int>(region.start + 1), static_cast<int>(region.end), info.totalReads,
                         info.diploidReads, info.poorReads, info.diploidReads / total, info.poorReads / total,
                         info.entropy, info.haplotypeCount, info.phaseSpan);
  };
  // Contig names have no length limit here: size the line first.
  std::string line(static_cast<std::size_t>(format(nullptr, 0)) + 1, '\0');
  // The extra byte held snprintf's terminator; the resize drops it.
  line.resize(static_cast<std::size_t>(format(line.data(), line.size())));
  return line;
}

}  // namespace onco::somalyx
