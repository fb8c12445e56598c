// ShuffleRandom.h: the sequence the C library's rand() gives after
// srand(seed), as an object of its own, so that each training shuffles with
// its own draws whatever else in the process draws from rand().
#pragma once
#include <cstdint>

namespace model {

// glibc's default generator: an additive lagged Fibonacci sequence
// r[i] = r[i - 31] + r[i - 3] (mod 2^32) over 31 words filled from the seed
// by the minimal standard generator, its first 310 outputs skipped; each
// draw is the new word without its lowest bit. A plain value for one thread.
class ShuffleRandom {
 public:
  explicit ShuffleRandom(std::uint32_t seed);
  // The next draw, in [0, 2^31), as rand() would return it.
  int next();

 private:
  std::uint32_t words_[31];
  int index_ = 0;  // where r[i - 31] sits; r[i - 3] is 28 places after it
};

}  // namespace model
