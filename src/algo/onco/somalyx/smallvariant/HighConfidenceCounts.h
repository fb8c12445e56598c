// HighConfidenceCounts.h: the reads that clearly favour one ALT or the REF at
// a site, behind the detector's DPHC and ALTHC values and the normal's allele
// counts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace onco::somalyx {

struct TNInfoInputs;

struct HighConfidenceCounts {
  std::int32_t tumorAlt = 0, tumorRef = 0;    // tumor reads beyond the threshold
  std::int32_t normalAlt = 0, normalRef = 0;  // normal reads at least 0.1 apart
  std::int32_t normalHcAlt = 0, normalHcRef = 0;  // of those, beyond the threshold
  double threshold = 0.1;
};

// For ALT k, with d = a read's ALT k likelihood minus its REF likelihood: the
// threshold is max(0.1, hcSigFactor x the mean d of the tumor reads with
// d >= 0.1), 0.1 when there is none. Every tumor read counts; normal reads
// (every read not of the tumor) count only with all `required` status bits
// and only when `hasNormal`. NaN rows count nowhere. Debug bit 0x100 prints
// the threshold and the counted ALT reads to standard error.
HighConfidenceCounts calcAltRefCnt(const TNInfoInputs& in, std::uint32_t required, std::size_t k,
                                   double hcSigFactor, bool hasNormal, int debug);

}  // namespace onco::somalyx
