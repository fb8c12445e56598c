// ByteRange.cpp: the byte-range test on GCC's and clang's vector types (SSE2
// or NEON where there is one), whole blocks of 16 bytes only: a byte lies in
// [low, high] exactly when, less `low` (modulo 256), it is at most
// high - low, so one running maximum of those differences answers for all.
#include "base/ByteRange.h"

#include <cstdint>
#include <cstring>

namespace {

using Bytes = unsigned char __attribute__((vector_size(16)));
using Lanes = signed char __attribute__((vector_size(16)));  // what comparing Bytes gives

template <bool kExtra>
bool within(const unsigned char* p, std::size_t size, unsigned char low, unsigned char high, unsigned char extra) {
  const unsigned char* const end = p + size;
  Bytes most{};
  const auto take = [&](const unsigned char* at) {
    Bytes v;
    std::memcpy(&v, at, sizeof v);
    if constexpr (kExtra) v = v == extra ? Bytes{} + low : v;
    const Bytes offset = v - low;
    most = most > offset ? most : offset;
  };
  if (size >= 16) {
    for (; end - p > 16; p += 16) take(p);
    take(end - 16);  // the last 16 bytes, some of them again
  } else {
    // A short buffer padded with `low`, which passes.
    unsigned char block[16];
    std::memset(block, low, sizeof block);
    if (size > 0) std::memcpy(block, p, size);  // an empty buffer's data may be null
    take(block);
  }
  const Lanes over = most > static_cast<unsigned char>(high - low);
  std::uint64_t lanes[2];
  std::memcpy(lanes, &over, sizeof lanes);
  return (lanes[0] | lanes[1]) == 0;
}

}  // namespace

bool bytesWithin(const void* data, std::size_t size, unsigned char low, unsigned char high, int also) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (also < 0) return within<false>(p, size, low, high, 0);
  return within<true>(p, size, low, high, static_cast<unsigned char>(also));
}
