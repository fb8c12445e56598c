// MTRandom.cpp: MT19937 with R's seeding (initial scrambling by 69069 x + 1)
// and R's fixup that keeps draws away from 0 and 1.
#include "algo/cnv/math/MTRandom.h"

namespace cnv {

MTRandom::MTRandom(int seed) : seed_(seed) { fillState(); }

void MTRandom::reseed(int seed) {
  if (seed != -1) seed_ = seed;
  fillState();
}

void MTRandom::fillState() {
  std::uint32_t x = static_cast<std::uint32_t>(seed_);
  // R discards the first 50 scrambles of the seed and one more for the
  // position word it keeps in front of the state.
  for (int i = 0; i < 51; ++i) x = 69069U * x + 1U;
  for (std::uint32_t& word : mt_) {
    x = 69069U * x + 1U;
    word = x;
  }
  mti_ = kStateSize;
}

void MTRandom::regenerate() {
  constexpr std::uint32_t kUpper = 0x80000000U;
  constexpr std::uint32_t kLower = 0x7fffffffU;
  constexpr int kShift = 397;
  for (int i = 0; i < kStateSize - 1; ++i) {
    const std::uint32_t y = (mt_[i] & kUpper) | (mt_[i + 1] & kLower);
    mt_[i] = mt_[(i + kShift) % kStateSize] ^ (y >> 1) ^ mag01_[y & 1U];
  }
  const std::uint32_t y = (mt_[kStateSize - 1] & kUpper) | (mt_[0] & kLower);
  mt_[kStateSize - 1] = mt_[kShift - 1] ^ (y >> 1) ^ mag01_[y & 1U];
  mti_ = 0;
}

double MTRandom::nextDouble() {
  if (mti_ >= kStateSize) regenerate();
  std::uint32_t y = mt_[mti_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  const double x = static_cast<double>(y) * 2.3283064365386963e-10;  // 2^-32
  // Half of 1 / (2^32 - 1) away from either end, as R's fixup does (its
  // rounded constant, so that the edge values agree to the last bit).
  constexpr double kEdge = 0.5 * 2.328306437080797e-10;
  if (x <= 0.0) return kEdge;
  if (x >= 1.0) return 1.0 - kEdge;
  return x;
}

}  // namespace cnv
