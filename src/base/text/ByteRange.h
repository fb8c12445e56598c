// ByteRange.h: whether the bytes of a buffer all lie in a range, 16 at a time:
// the test a reader makes of every name, quality string or line it takes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Whether every byte of [data, data + size) lies in [low, high] or is `also`
// (-1: no such byte). True for an empty buffer.
bool bytesWithin(const void* data, std::size_t size, unsigned char low, unsigned char high, int also = -1);

// The same for a buffer inside a block [blockBegin, blockEnd), all of which may
// be read: a buffer shorter than 16 bytes is tested in one load of 16 bytes of
// the block about it rather than in a padded copy (a record's name, where the
// test costs more than the name). Only the buffer's bytes are judged. Defined
// below, so that a caller's constant range folds into its loop: the record
// check calls it twice for every record read.
inline bool blockBytesWithin(const void* data, std::size_t size, const void* blockBegin, const void* blockEnd,
                             unsigned char low, unsigned char high);

// On GCC's and clang's vector types (SSE2 or NEON where there is one), whole
// blocks of 16 bytes only: a byte lies in [low, high] exactly when, less
// `low` (modulo 256), it is at most high - low, so one running maximum of
// those differences answers for all.
namespace byte_range_detail {

using Bytes = unsigned char __attribute__((vector_size(16)));
using Lanes = signed char __attribute__((vector_size(16)));  // what comparing Bytes gives

inline Bytes load(const unsigned char* at) {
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

}  // namespace byte_range_detail

inline bool blockBytesWithin(const void* data, std::size_t size, const void* blockBegin, const void* blockEnd,
                             unsigned char low, unsigned char high) {
  using namespace byte_range_detail;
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
