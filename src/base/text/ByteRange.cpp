// ByteRange.cpp: the byte-range test on GCC's and clang's vector types (SSE2
// or NEON where there is one), whole blocks of 16 bytes only: a byte lies in
// [low, high] exactly when, less `low` (modulo 256), it is at most
// high - low, so one running maximum of those differences answers for all.
#include "base/text/ByteRange.h"

#include <cstdint>
#include <cstring>

namespace {

using Bytes = unsigned char __attribute__((vector_size(16)));
using Lanes = signed char __attribute__((vector_size(16)));  // what comparing Bytes gives

Bytes load(const unsigned char* at) {
  Bytes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

template <bool kExtra>
class Scan {
 public:
  Scan(unsigned char low, unsigned char high, unsigned char extra) : low_(low), span_(high - low), extra_(extra) {}

  void take(Bytes v) {
    if constexpr (kExtra) v = v == extra_ ? Bytes{} + low_ : v;
    const Bytes offset = v - low_;
    most_ = most_ > offset ? most_ : offset;
  }
  // [p, end) of 16 bytes or more: four blocks a step, where the loop costs as
  // much as a block, then the last 16 bytes, some of them again.
  void takeLong(const unsigned char* p, const unsigned char* end) {
    for (; end - p >= 64; p += 64) {
      take(load(p));
      take(load(p + 16));
      take(load(p + 32));
      take(load(p + 48));
    }
    for (; end - p > 16; p += 16) take(load(p));
    take(load(end - 16));
  }
  // A short buffer padded with `low`, which passes.
  void takePadded(const unsigned char* p, std::size_t size) {
    unsigned char block[16];
    std::memset(block, low_, sizeof block);
    if (size > 0) std::memcpy(block, p, size);  // an empty buffer's data may be null
    take(load(block));
  }
  bool passed() const {
    const Lanes over = most_ > span_;
    std::uint64_t lanes[2];
    std::memcpy(lanes, &over, sizeof lanes);
    return (lanes[0] | lanes[1]) == 0;
  }

 private:
  unsigned char low_, span_, extra_;
  Bytes most_{};
};

template <bool kExtra>
bool within(const unsigned char* p, std::size_t size, unsigned char low, unsigned char high, unsigned char extra) {
  Scan<kExtra> scan(low, high, extra);
  if (size >= 16) scan.takeLong(p, p + size);
  else scan.takePadded(p, size);
  return scan.passed();
}

}  // namespace

bool bytesWithin(const void* data, std::size_t size, unsigned char low, unsigned char high, int also) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (also < 0) return within<false>(p, size, low, high, 0);
  return within<true>(p, size, low, high, static_cast<unsigned char>(also));
}

bool blockBytesWithin(const void* data, std::size_t size, const void* blockBegin, const void* blockEnd,
                      unsigned char low, unsigned char high) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto* begin = static_cast<const unsigned char*>(blockBegin);
  const auto* end = static_cast<const unsigned char*>(blockEnd);
  Scan<false> scan(low, high, 0);
  if (size >= 16) {
    scan.takeLong(p, p + size);
  } else if (end - begin >= 16) {
    // The 16 bytes from the buffer, or the block's last 16; lanes outside the
    // buffer read as `low`.
    const unsigned char* at = end - p >= 16 ? p : end - 16;
    const Bytes index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Lanes inside = index - static_cast<unsigned char>(p - at) < static_cast<unsigned char>(size);
    scan.take(inside ? load(at) : Bytes{} + low);
  } else {
    scan.takePadded(p, size);
  }
  return scan.passed();
}
