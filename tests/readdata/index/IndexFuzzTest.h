// IndexFuzzTest.h: the seeded mutations of the index fuzz tests: bit flips,
// random bytes, cuts, insertions and 32-bit fields set to the values that
// counts, bins and offsets meet at their limits.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace indexfuzz {

inline void mutate(std::vector<uint8_t>& m, std::mt19937& rng) {
  static const uint32_t kWords[] = {0, 1, 2, 0xffffffffu, 0x80000000u, 0x7fffffffu, 37448, 37449, 37450, 4681, 32768,
                                    0x58444954u};
  int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !m.empty(); ++e) {
    std::size_t at = rng() % m.size();
    switch (rng() % 5) {
      case 0: m[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: m[at] = static_cast<uint8_t>(rng()); break;
      case 2: m.resize(at); break;
      case 3: {
        uint32_t v = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        for (int i = 0; i < 4 && at + i < m.size(); ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      default: m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
    }
  }
}

}  // namespace indexfuzz
