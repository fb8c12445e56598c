// FastCrc32.cpp: CRC-32 dispatch between carry-less-multiply folding, the
// table-driven multi-lane engine and zlib.
#include "base/crc/FastCrc32.h"

#include <immintrin.h>
#include <zlib.h>

#include <cstddef>

#include "base/crc/Crc.h"
#include "base/system/ProcessorFeatures.h"

namespace {

int probeFolding() {
  return processorSupports(ProcessorFeature::kPclmul) && processorSupports(ProcessorFeature::kSsse3) &&
                 processorSupports(ProcessorFeature::kSse41)
             ? 1
             : 0;
}

// The CRC-32 object of the table engine; destroyed at exit.
class Crc32Engine {
 public:
  Crc32Engine()
      : crc_(crcutil_interface::CRC::create(0xEDB88320, 0, 32, true, 0, 0, 4, nullptr)) {}
  ~Crc32Engine() { crc_->destroy(); }
  Crc32Engine(const Crc32Engine&) = delete;
  Crc32Engine& operator=(const Crc32Engine&) = delete;
  const crcutil_interface::CRC& get() const { return *crc_; }

 private:
  crcutil_interface::CRC* crc_;
};

// Built on first use: runs that only read and write BAM never need it (see
// crc32Pclmul), and building its tables costs every other start.
const crcutil_interface::CRC& crc32Engine() {
  static const Crc32Engine engine;
  return engine.get();
}

// Folds whole 16-byte blocks (len >= 16, a multiple of 16) into the raw CRC
// state (the complement of zlib's value), by the published carry-less-multiply
// folding method for the reflected CRC-32 polynomial: four 128-bit
// accumulators 64 bytes apart while they last, then one, then a reduction
// from 128 to 64 bits and a Barrett reduction to 32.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldBlocks(const unsigned char* p,
                                                                   std::size_t len,
                                                                   std::uint32_t state) {
  // x^(4*128+64), x^(4*128) and x^(128+64), x^128, then x^64, reflected and
  // multiplied by x; then P' and the Barrett constant floor(x^64 / P').
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                             _mm_cvtsi32_si128(static_cast<int>(state)));
  p += 16;
  len -= 16;
  if (len >= 48) {
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    p += 48;
    len -= 48;
    while (len >= 64) {
      __m128i t1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
      __m128i t2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
      __m128i t3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
      __m128i t4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
      x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
      x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
      x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
      x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
      x1 = _mm_xor_si128(_mm_xor_si128(x1, t1),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      x2 = _mm_xor_si128(_mm_xor_si128(x2, t2),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      x3 = _mm_xor_si128(_mm_xor_si128(x3, t3),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
      x4 = _mm_xor_si128(_mm_xor_si128(x4, t4),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
      p += 64;
      len -= 64;
    }
    // Four accumulators into one.
    const __m128i rest[3] = {x2, x3, x4};
    for (const __m128i& next : rest) {
      __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x00);
      x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
      x1 = _mm_xor_si128(_mm_xor_si128(x1, t), next);
    }
  }
  for (; len >= 16; p += 16, len -= 16) {
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, t),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // 128 bits to 64.
  __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
  x1 = _mm_xor_si128(x1, t);
  // Barrett reduction to 32 bits.
  t = _mm_and_si128(x1, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

}  // namespace

int crcFoldingEnabled = probeFolding();

std::uint32_t crc32Pclmul(const void* buf, std::int32_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
  std::uint32_t crc = 0;
  std::size_t whole = n & ~std::size_t{15};
  if (whole >= 16) crc = ~foldBlocks(p, whole, 0xffffffffu);
  // The tail of 0 to 15 bytes is never read past its end; zlib's byte loop
  // continues the same CRC without the table engine's start-up.
  if (n > whole) crc = static_cast<std::uint32_t>(::crc32(crc, p + whole, static_cast<uInt>(n - whole)));
  return crc;
}

unsigned long crcutilCrc32(unsigned long crc, const void* buf, std::int32_t len) {
  std::uint64_t value = crc;
  crc32Engine().compute(buf, len > 0 ? static_cast<std::size_t>(len) : 0, &value);
  return static_cast<unsigned long>(value);
}

unsigned long fastCrc32(unsigned long crc, const void* buf, std::uint32_t len) {
  if (crcFoldingEnabled) {
    if (len == 0) return ::crc32(crc, static_cast<const Bytef*>(buf), 0);
    if (crc == 0) return crc32Pclmul(buf, static_cast<std::int32_t>(len));
  }
  if (len < 32) return ::crc32(crc, static_cast<const Bytef*>(buf), len);
  return crcutilCrc32(crc, buf, static_cast<std::int32_t>(len));
}
