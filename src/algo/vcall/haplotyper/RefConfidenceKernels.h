// RefConfidenceKernels.h: the two read tests behind the Haplotyper's gVCF
// reference confidence: how much of a read's remaining alignment mismatches
// the reference, and whether a shift of the read by a short indel would
// explain it as well (then the read tells nothing about indels there).
#pragma once
#include <cstdint>

// out[i] for i < n: the summed qualities of the bases k in [i, len) where
// read[readOffset + k] differs from ref[refOffset + k], with len =
// min(refEnd - refOffset, readEnd - readOffset); 0 for i >= len. `quals` is
// indexed like `read`.
void mismatchQualitySums(const char* read, const std::uint8_t* quals, std::int32_t readOffset, std::int32_t readEnd,
                         const char* ref, std::int32_t refOffset, std::int32_t refEnd, std::int32_t n,
                         std::int32_t* out);

// out[0..n): for n consecutive positions from readOffset / refOffset, 0 or
// more when no shift of the read or of the reference by 1 to 10 bases
// explains the rest of the read at least as well (indel-informative), -1
// otherwise; positions within 10 bases of the end of the comparable stretch
// are -1.
void indelInformative(const char* read, const std::uint8_t* quals, std::int32_t readOffset, std::int32_t readEnd,
                      const char* ref, std::int32_t refOffset, std::int32_t refEnd, std::int32_t n,
                      std::int32_t* out);
