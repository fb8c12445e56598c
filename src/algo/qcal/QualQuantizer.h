// QualQuantizer.h: the quality quantization map of a recalibration table: the
// qualities 0..Qmax merged into a few intervals that lose the least accuracy.
#pragma once
#include <cstdint>
#include <vector>

// histogram[q] (q = 0 .. maxQuality) is the number of observations whose
// empirical quality is q. Adjacent intervals are merged, cheapest first
// (leftmost on ties), until `levels` remain; qualities up to
// `minInterestingQuality` merge for free. Returns the quantized quality of
// every q.
std::vector<std::uint8_t> quantizeQualities(const std::vector<std::uint64_t>& histogram, int levels,
                                            int minInterestingQuality, int maxQuality);
