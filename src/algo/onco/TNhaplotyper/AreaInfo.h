// AreaInfo.h: the summary of an active region's reads that TNhaplotyper
// writes to its area-info table: how many reads some haplotype explains, how
// they spread over the haplotypes, and the entropy of that spread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

struct ReadClip;
struct Interval;

namespace onco::tnhaplotyper {

struct AreaInfo {
  std::int32_t total = 0;    // scored reads
  std::int32_t poor = 0;     // scored reads no haplotype explains well
  std::int32_t diploid = 0;  // reads of the two best-supported haplotypes
  std::int32_t haplotypes = 0;
  std::int32_t phaseSpan = 0;
  double entropy = 0;
};

// The haplotype indexes by descending score; equal scores keep index order,
// so the counts are the same on every run and platform.
std::vector<std::int32_t> haplotypeOrder(const std::vector<double>& scores);

// Counts the clips whose first likelihood is not NaN (tumor reads when
// `tumor`, the others when `others`; a read's sample is tumor when its read
// group's sample index is `tumorSample`); those with status bit 2 go to their
// best haplotype in `order` (ties within 1e-6 to the earlier one), the others
// are poor, each a class of its own in the entropy. `likelihoods` holds nH =
// order.size() values per clip. False, and `info` untouched but its total,
// when no read counts.
bool calcAreaInfo(std::size_t nAlleles, const std::vector<std::int32_t>& order, const std::vector<double>& likelihoods,
                  const std::vector<ReadClip>& clips, const std::vector<std::uint32_t>& status,
                  std::int32_t tumorSample, bool tumor, bool others, AreaInfo& info);

// The table line of `region` (1-based start); -1 when the write fails.
int writeAreaInfoLine(std::FILE* out, const Interval& region, const AreaInfo& info);

}  // namespace onco::tnhaplotyper
