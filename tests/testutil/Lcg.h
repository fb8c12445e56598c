// Lcg.h: deterministic pseudo-random numbers for tests, which must not vary
// between runs or standard libraries.
#pragma once
#include <cstdint>

class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  // A number below `bound` (which must not be 0).
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>((state_ >> 33) % bound);
  }

 private:
  std::uint64_t state_;
};
