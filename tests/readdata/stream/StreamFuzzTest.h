// StreamFuzzTest.h: the seeded mutations of the stream fuzz tests: bit flips,
// random bytes, cuts, insertions, and 16-bit header fields (BSIZE, XLEN) set
// to values at their limits.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "testutil/ByteEdits.h"

namespace streamfuzz {

inline void mutate(std::vector<uint8_t>& m, std::mt19937& rng) {
  static const uint16_t kShorts[] = {0, 1, 6, 24, 25, 26, 0xff00, 0xffff};
  fuzzutil::editBytes(m, rng, kShorts);
}

}  // namespace streamfuzz
