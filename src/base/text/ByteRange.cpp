// ByteRange.cpp: the byte-range test of a buffer on its own, on the scan
// ByteRange.h defines.
#include "base/text/ByteRange.h"

namespace {

template <bool kExtra>
bool within(const unsigned char* p, std::size_t size, unsigned char low, unsigned char high, unsigned char extra) {
  byte_range_detail::Scan<kExtra> scan(low, high, extra);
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
