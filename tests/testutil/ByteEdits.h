// ByteEdits.h: the seeded damage the mutation tests of binary readers make:
// one to three edits at random places, each a flipped bit, a random byte, a
// cut, an added byte, or a little-endian field set to one of `words` (the
// values that counts, sizes and offsets meet at their limits), at a multiple
// of its size when `aligned`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace fuzzutil {

template <typename Word, std::size_t N>
void editBytes(std::vector<std::uint8_t>& m, std::mt19937& rng, const Word (&words)[N], bool aligned = false) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !m.empty(); ++e) {
    const std::size_t at = rng() % m.size();
    switch (rng() % 5) {
      case 0: m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: m[at] = static_cast<std::uint8_t>(rng()); break;
      case 2: m.resize(at); break;
      case 3: {
        const std::size_t w = aligned ? at & ~(sizeof(Word) - 1) : at;
        const Word v = words[rng() % N];
        for (std::size_t i = 0; i < sizeof(Word) && w + i < m.size(); ++i)
          m[w + i] = static_cast<std::uint8_t>(v >> (8 * i));
        break;
      }
      default: m.insert(m.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng())); break;
    }
  }
}

}  // namespace fuzzutil
