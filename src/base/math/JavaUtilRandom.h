// JavaUtilRandom.h: JavaUtil::Random, the 48-bit linear congruential generator
// whose draws match java.util.Random bit for bit, so that a recalibration run
// with a fixed seed draws the same numbers on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

namespace JavaUtil {

// A plain value: copy it freely, and never share one between threads without
// a lock (the recalibration gives every parallel job its own).
class Random {
 public:
  explicit Random(std::int64_t seed = 0) { setSeed(seed); }

  // Also forgets a cached normal deviate.
  void setSeed(std::int64_t seed);
  // The top `bits` (1 to 32) bits of the next state; 32 bits may be negative.
  std::int32_t next(int bits);
  double nextDouble();  // in [0, 1), 53 random bits
  // The next `n` nextDouble() values, as n calls return them, leaving the
  // same state; several independent steps are in flight at a time, which
  // makes long runs of draws much faster than one call after another.
  void nextDoubles(double* out, std::size_t n);
  bool nextBoolean();
  std::int64_t nextLong();
  // Polar method: every second call returns the deviate cached by the first.
  double nextGaussian();

  // The 48-bit state, for tests that pin it.
  std::int64_t state() const { return seed_; }

  // `steps` generator steps as one affine map of the 48-bit state, so that
  // far-apart draws can be made without the steps between them.
  struct Jump {
    std::uint64_t a = 1, c = 0;
    std::uint64_t apply(std::uint64_t state) const { return (a * state + c) & ((1ULL << 48) - 1); }
  };
  static Jump jump(std::uint64_t steps);
  // The nextDouble() made of two consecutive states (after its first and
  // second step).
  static double doubleOf(std::uint64_t first, std::uint64_t second) {
    return static_cast<double>(static_cast<std::int64_t>(((first >> 22) << 27) + (second >> 21))) * 0x1.0p-53;
  }

 private:
  std::int64_t seed_ = 0;
  bool haveNextNextGaussian_ = false;
  double nextNextGaussian_ = 0;
};

}  // namespace JavaUtil
