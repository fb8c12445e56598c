// AreaInfo.h: the read-support summary of one called region: how many reads,
// how many no haplotype explains, how many go to the two best-supported
// haplotypes, and the entropy of the reads over the haplotypes. It gives the
// lines of the area-info file and the HENTROPY value.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/ref/Interval.h"

struct Allele;
struct ReadClip;

namespace onco::somalyx {

struct AreaInfo {
  std::int32_t totalReads = 0;    // selected clips with a scored likelihood row
  std::int32_t poorReads = 0;     // of those, clips no haplotype explains
  std::int32_t diploidReads = 0;  // clips whose best haplotype is one of the two most supported
  std::int32_t haplotypeCount = 0;
  std::int32_t phaseSpan = 0;  // set by the region call; 0 without phasing
  double entropy = 0;          // natural logarithm; each poor read is a class of its own
  bool valid = false;          // some clip was selected
};

// The area-info file's first line.
inline constexpr char kAreaInfoHeader[] =
    "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
    "entropy\thap_cnt\tphase_span\n";

// Fills `info` (zeroed first) from the clips selected by sample: a tumor clip
// (read group sample index `tumorSample`) when `tumor`, any other when
// `normal`. `order` lists every haplotype index by descending score; `matrix`
// has haplotypes.size() log10 likelihoods per clip, NaN first for a clip not
// scored; `status` bit 2 marks a clip some haplotype explains. A clip's best
// haplotype is the first of `order` not beaten by more than 1e-6; an
// explained clip with no finite likelihood counts as poor. `trace` writes the
// counts to standard error. Returns info.valid.
bool calcAreaInfo(const std::vector<Allele>& haplotypes, const std::vector<std::int32_t>& order,
                  const std::vector<double>& matrix, const std::vector<ReadClip>& clips,
                  const std::vector<std::uint32_t>& status, std::int32_t tumorSample, AreaInfo& info, bool tumor,
                  bool normal, bool trace);

// One line of the area-info file for the callable span `region` (0-based,
// written 1-based), ending in a newline.
std::string areaInfoLine(const Interval& region, const AreaInfo& info);

}  // namespace onco::somalyx
