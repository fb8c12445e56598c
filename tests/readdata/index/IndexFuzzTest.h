// IndexFuzzTest.h: the seeded mutations of the index fuzz tests: bit flips,
// random bytes, cuts, insertions and 32-bit fields set to the values that
// counts, bins and offsets meet at their limits.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "testutil/ByteEdits.h"

namespace indexfuzz {

inline void mutate(std::vector<uint8_t>& m, std::mt19937& rng) {
  static const uint32_t kWords[] = {0, 1, 2, 0xffffffffu, 0x80000000u, 0x7fffffffu, 37448, 37449, 37450, 4681, 32768,
                                    0x58444954u};
  fuzzutil::editBytes(m, rng, kWords);
}

}  // namespace indexfuzz
