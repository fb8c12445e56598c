// ShuffleRandom.cpp: the seeding and the additive step of the C library's rand().
#include "algo/model/tn/ShuffleRandom.h"

namespace model {

ShuffleRandom::ShuffleRandom(std::uint32_t seed) {
  // srand(0) seeds as srand(1) does; the steps take the seed as signed.
  std::int32_t word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
  words_[0] = static_cast<std::uint32_t>(word);
  for (int i = 1; i < 31; ++i) {
    // 16807 * word mod (2^31 - 1) by Schrage's method, within 32 bits.
    const std::int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    words_[i] = static_cast<std::uint32_t>(word);
  }
  // r[31..33] repeat r[0..2], which already sit where the ring wants them.
  index_ = 34 % 31;
  for (int i = 0; i < 310; ++i) next();
}

int ShuffleRandom::next() {
  std::uint32_t& oldest = words_[index_];
  oldest += words_[(index_ + 28) % 31];
  const int out = static_cast<int>(oldest >> 1);
  index_ = (index_ + 1) % 31;
  return out;
}

}  // namespace model
