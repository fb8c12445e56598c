// HetSensitivity.h: the theoretical sensitivity to heterozygous SNPs of a run
// with given base-quality and depth distributions, estimated by sampling with
// a fixed-seed Java-compatible generator so that equal inputs give equal
// results (and the same sampled values as the Java tools that report it).
#pragma once
#include <cstdint>
#include <vector>

class thread_coop;

// `qualityFractions[i]`: fraction of bases of quality i; `depthFractions[d]`:
// fraction of positions of depth d (only depths below 1001 take part);
// `sampleSize`: sampling passes (<= 0 gives 0); `logOddsThreshold`: the
// base-10 log odds a call needs. Returns a probability in [0, 1]. Pure; any
// thread. The work is sampleSize x min(depths, 1001) weighted draws, spread
// over `pool`'s workers when given; the result does not depend on it.
double theoreticalHetSensitivity(const std::vector<double>& qualityFractions,
                                 const std::vector<double>& depthFractions, std::int32_t sampleSize,
                                 double logOddsThreshold, thread_coop* pool = nullptr);
