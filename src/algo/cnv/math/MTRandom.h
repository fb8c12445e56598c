// MTRandom.h: the uniform generator of the segmentation, a 32-bit Mersenne
// Twister whose state is filled from a congruential sequence of the seed, so
// that its draws repeat R's default generator after set.seed() draw for draw.
#pragma once
#include <cstdint>

namespace cnv {

class MTRandom {
 public:
  explicit MTRandom(int seed);
  virtual ~MTRandom() = default;

  // -1 reuses the stored seed; any other value becomes the stored seed.
  void reseed(int seed);
  void reseedStored() { reseed(-1); }

  // A draw strictly inside (0, 1).
  double nextDouble();

 private:
  static constexpr int kStateSize = 624;

  void fillState();
  void regenerate();

  std::uint32_t mag01_[2] = {0, 0x9908b0dfU};
  std::uint32_t mt_[kStateSize];
  int mti_ = kStateSize;  // kStateSize: regenerate before the next draw
  int seed_;
};

}  // namespace cnv
