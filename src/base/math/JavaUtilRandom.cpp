// JavaUtilRandom.cpp: the generator's steps, in unsigned arithmetic where the
// Java original relies on two's-complement wrapping.
#include "base/math/JavaUtilRandom.h"

#include <bit>
#include <cmath>

namespace JavaUtil {

namespace {
constexpr std::uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr std::uint64_t kIncrement = 0xBULL;
constexpr std::uint64_t kMask = (1ULL << 48) - 1;

// Java's StrictMath.log, which nextGaussian uses, is defined as the result of
// fdlibm's algorithm: x = 2^k (1 + f) with 1 + f within [sqrt(2)/2, sqrt(2)),
// then log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)), s = f / (2 + f), with R
// the fixed minimax polynomial below and ln 2 split in two parts. glibc's log
// is as accurate but rounds differently now and then, so the same steps are
// taken here in the same order. Only positive finite x reach it (the polar
// method's 0 < s < 1). Needs strict double arithmetic (no fused multiply-add).
double strictLog(double x) {
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  constexpr double kLg1 = 6.666666666666735130e-01, kLg2 = 3.999999999940941908e-01;
  constexpr double kLg3 = 2.857142874366239149e-01, kLg4 = 2.222219843214978396e-01;
  constexpr double kLg5 = 1.818357216161805012e-01, kLg6 = 1.531383769920937332e-01;
  constexpr double kLg7 = 1.479819860511658591e-01;

  int k = 0;
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  if ((bits >> 52) == 0) {  // subnormal: scale into the normal range first
    x *= 0x1p54;
    k = -54;
    bits = std::bit_cast<std::uint64_t>(x);
  }
  auto high = static_cast<std::int32_t>(bits >> 32);
  k += (high >> 20) - 1023;
  high &= 0x000fffff;
  // Mantissas above sqrt(2) are halved (and k raised) so that f stays small.
  const std::int32_t halve = (high + 0x95f64) & 0x100000;
  const auto newHigh = static_cast<std::uint32_t>(high | (halve ^ 0x3ff00000));
  x = std::bit_cast<double>((static_cast<std::uint64_t>(newHigh) << 32) | (bits & 0xffffffffULL));
  k += halve >> 20;
  const double f = x - 1.0;
  const double dk = k;
  if ((0x000fffff & (2 + high)) < 3) {  // |f| < 2^-20: two terms suffice
    if (f == 0) return k == 0 ? 0.0 : dk * kLn2Hi + dk * kLn2Lo;
    const double r = f * f * (0.5 - 0.33333333333333333 * f);
    return k == 0 ? f - r : dk * kLn2Hi - ((r - dk * kLn2Lo) - f);
  }
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  const double r = t2 + t1;
  if (((high - 0x6147a) | (0x6b851 - high)) > 0) {
    const double hfsq = 0.5 * f * f;
    return k == 0 ? f - (hfsq - s * (hfsq + r)) : dk * kLn2Hi - ((hfsq - (s * (hfsq + r) + dk * kLn2Lo)) - f);
  }
  return k == 0 ? f - s * (f - r) : dk * kLn2Hi - ((s * (f - r) - dk * kLn2Lo) - f);
}

}  // namespace

void Random::setSeed(std::int64_t seed) {
  seed_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(seed) ^ kMultiplier) & kMask);
  haveNextNextGaussian_ = false;
}

std::int32_t Random::next(int bits) {
  const std::uint64_t s = (static_cast<std::uint64_t>(seed_) * kMultiplier + kIncrement) & kMask;
  seed_ = static_cast<std::int64_t>(s);
  // The state has 48 bits, so the shifted value fits 32 bits; the cast keeps
  // Java's sign for 32-bit draws.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(s >> (48 - bits)));
}

double Random::nextDouble() {
  const std::int64_t a = next(26);
  const std::int64_t b = next(27);
  return static_cast<double>((a << 27) + b) * 0x1.0p-53;
}

void Random::nextDoubles(double* out, std::size_t n) {
  // Step k from a state x: A[k] x + C[k] (mod 2^48). Lane j of a block holds
  // the state j + 1 steps on, so the lanes advance independently by kLanes.
  constexpr int kLanes = 16;
  struct Jumps {
    std::uint64_t a[kLanes + 1], c[kLanes + 1];
  };
  static const Jumps jumps = [] {
    Jumps j{};
    j.a[0] = 1;
    for (int k = 1; k <= kLanes; ++k) {
      j.a[k] = (j.a[k - 1] * kMultiplier) & kMask;
      j.c[k] = (j.c[k - 1] * kMultiplier + kIncrement) & kMask;
    }
    return j;
  }();
  std::size_t done = 0;
  if (n >= kLanes / 2) {
    std::uint64_t lane[kLanes];
    const auto s = static_cast<std::uint64_t>(seed_);
    for (int j = 0; j < kLanes; ++j) lane[j] = (jumps.a[j + 1] * s + jumps.c[j + 1]) & kMask;
    for (;;) {
      for (int i = 0; i < kLanes / 2; ++i) {
        const auto a = static_cast<std::int64_t>(lane[2 * i] >> 22);
        const auto b = static_cast<std::int64_t>(lane[2 * i + 1] >> 21);
        out[done + static_cast<std::size_t>(i)] = static_cast<double>((a << 27) + b) * 0x1.0p-53;
      }
      done += kLanes / 2;
      seed_ = static_cast<std::int64_t>(lane[kLanes - 1]);
      if (n - done < kLanes / 2) break;
      for (int j = 0; j < kLanes; ++j) lane[j] = (jumps.a[kLanes] * lane[j] + jumps.c[kLanes]) & kMask;
    }
  }
  for (; done < n; ++done) out[done] = nextDouble();
}

Random::Jump Random::jump(std::uint64_t steps) {
  // Square-and-multiply over the map x -> M x + I.
  Jump result, power{kMultiplier, kIncrement};
  for (; steps != 0; steps >>= 1) {
    if (steps & 1) result = {(power.a * result.a) & kMask, (power.a * result.c + power.c) & kMask};
    power = {(power.a * power.a) & kMask, (power.a * power.c + power.c) & kMask};
  }
  return result;
}

bool Random::nextBoolean() { return next(1) != 0; }

std::int64_t Random::nextLong() {
  const std::int64_t hi = next(32);
  const std::int64_t lo = next(32);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(hi) << 32) + static_cast<std::uint64_t>(lo));
}

double Random::nextGaussian() {
  if (haveNextNextGaussian_) {
    haveNextNextGaussian_ = false;
    return nextNextGaussian_;
  }
  double v1, v2, s;
  do {
    v1 = 2 * nextDouble() - 1;
    v2 = 2 * nextDouble() - 1;
    s = v1 * v1 + v2 * v2;
  } while (s >= 1 || s == 0);
  // sqrt is correctly rounded in both languages; log must be Java's.
  const double m = std::sqrt(-2 * strictLog(s) / s);
  nextNextGaussian_ = v2 * m;
  haveNextNextGaussian_ = true;
  return v1 * m;
}

}  // namespace JavaUtil
