// TextEdits.h: the seeded damage the mutation tests of text readers make: one
// to three edits at random places, each a flipped bit, a byte of `bytes` put
// in place of one or added, up to six bytes cut, or a run of up to `maxRun`
// copies of `run` added (a number made far larger, a name made too long).
#pragma once
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace fuzzutil {

inline std::string editText(std::string m, std::mt19937& rng, std::string_view bytes, char run, unsigned maxRun) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !m.empty(); ++e) {
    const std::size_t at = rng() % m.size();
    switch (rng() % 5) {
      case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
      case 1: m[at] = bytes[rng() % bytes.size()]; break;
      case 2: m.erase(at, 1 + rng() % 6); break;
      case 3: m.insert(at, 1, bytes[rng() % bytes.size()]); break;
      default: m.insert(at, std::string(1 + rng() % maxRun, run)); break;
    }
  }
  return m;
}

}  // namespace fuzzutil
