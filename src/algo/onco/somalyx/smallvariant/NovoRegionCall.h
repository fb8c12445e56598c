// NovoRegionCall.h: what the detector's region step hands to the per-position
// calling of one called region (TNhaplotyperNovo::Engine::callRegion).
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "algo/activeregion/VarMap.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"
#include "readdata/vcf/Allele.h"

class Haplotype;
class Read;

namespace onco::somalyx {

struct AreaInfo;

// Everything lives until callRegion returns; the references point at the
// region step's own storage, which callRegion may change where not const.
struct NovoRegionCall {
  const Interval& trimmed;              // the callable span: calls start inside it
  const Haplotype& ref;                 // the reference haplotype of the region
  const std::list<Read*>& reads;        // the piece's reads (owned by the read cache)
  std::vector<ReadClip>& realigned;     // clips of the padded region, reads realigned where modeled
  const std::vector<Allele>& haplotypes;  // haplotype alleles, the matrix's columns; third field: reference flag
  const AreaInfo* tumorInfo;            // tumor-only summary with ann_entropy, else null
  const AreaInfo* normalInfo;           // normal-only summary with ann_entropy, else null
  int debug;                            // debug level of the callable span
  const std::vector<std::int32_t>& mates;    // per clip: its mate's clip index, -1 none
  const std::vector<double>& likelihoods;    // clips x haplotypes log10 values; NaN first: unusable clip
  activeregion::VarMap& varMap;         // candidate events by position (given ones haplotype -1)
  std::vector<std::uint32_t>& status;   // per clip: bit 0x1 scored, 0x2 modeled; higher bits free
  std::int32_t phaseSpan = 0;           // out: the region's phase span for the area-info line
};

}  // namespace onco::somalyx
