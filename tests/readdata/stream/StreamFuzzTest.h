// StreamFuzzTest.h: the seeded mutations of the stream fuzz tests: bit flips,
// random bytes, cuts, insertions, and 16-bit header fields (BSIZE, XLEN) set
// to values at their limits.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace streamfuzz {

inline void mutate(std::vector<uint8_t>& m, std::mt19937& rng) {
  static const uint16_t kShorts[] = {0, 1, 6, 24, 25, 26, 0xff00, 0xffff};
  int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !m.empty(); ++e) {
    std::size_t at = rng() % m.size();
    switch (rng() % 5) {
      case 0: m[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: m[at] = static_cast<uint8_t>(rng()); break;
      case 2: m.resize(at); break;
      case 3: {
        uint16_t v = kShorts[rng() % (sizeof kShorts / sizeof kShorts[0])];
        m[at] = static_cast<uint8_t>(v);
        if (at + 1 < m.size()) m[at + 1] = static_cast<uint8_t>(v >> 8);
        break;
      }
      default: m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
    }
  }
}

}  // namespace streamfuzz
