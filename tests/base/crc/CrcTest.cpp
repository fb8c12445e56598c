// CrcTest.cpp: the generic CRC engine against zlib and a bit-at-a-time
// reference, and its CRC arithmetic.
#include "base/crc/Crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using crcutil_interface::CRC;
using u64 = std::uint64_t;
using u128 = unsigned __int128;

// A CRC object is released through its own destroy(), so the smart pointer calls that in place of
// delete; each object a test makes goes when its CrcPtr leaves scope.
struct Destroy {
  void operator()(CRC* c) const { c->destroy(); }
};
using CrcPtr = std::unique_ptr<CRC, Destroy>;

// The polynomial is bit-reflected and passed as low and high 64-bit halves, followed by the
// degree, the inversion flag, the rolling start value (again two halves) and the rolling window in
// bytes, here 4.
CrcPtr makeCrc32() { return CrcPtr(CRC::create(0xEDB88320, 0, 32, true, 0, 0, 4, nullptr)); }

// The same seed gives the same bytes on every run, so a failing length or offset can be
// reproduced.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

// compute() reads the starting CRC from v and leaves the result there, so passing an earlier
// result as start continues that CRC over further bytes.
u64 crc32Of(const CRC& crc, const unsigned char* p, std::size_t n, u64 start = 0) {
  u64 v = start;
  crc.compute(p, n, &v);
  return v;
}

// Reflected CRC one bit at a time: the definition the tables must agree with.
u128 bitwiseCrc(u128 poly, int degree, bool canonical, const unsigned char* p, std::size_t n) {
  // Shifting a 128-bit value by 128 is undefined, so the full mask is a case of its own. Degree 5
  // gives (1 << 5) - 1 = 31.
  u128 mask = degree == 128 ? ~u128{0} : (u128{1} << degree) - 1;
  u128 s = canonical ? mask : 0;
  for (std::size_t i = 0; i < n; ++i) {
    s ^= p[i];
    // The lowest bit leaves first, and the polynomial is folded in when that bit was 1: with 0x14,
    // a state of 1 becomes 0x14, then 0x0A. For degrees below 8 the byte briefly makes s wider
    // than the CRC, but eight shifts push those bits out.
    for (int b = 0; b < 8; ++b) s = (s >> 1) ^ ((s & 1) ? poly : 0);
  }
  return s ^ (canonical ? mask : 0);
}

TEST(CrcTest, Crc32ComputeMatchesZlibAtEveryLengthAndAddress) {
  CrcPtr crc = makeCrc32();
  ASSERT_TRUE(crc);
  const auto data = randomBytes(3000, 1);
  for (std::size_t align = 0; align < 8; ++align) {
    // The furthest read ends at byte 7 + 2100 = 2107, inside the 3000 available. The eight offsets
    // cover every address remainder modulo 8.
    for (std::size_t len = 0; len <= 2100; ++len) {
      const unsigned char* p = data.data() + align;
      ASSERT_EQ(crc32Of(*crc, p, len, 0x1234), crc32(0x1234, p, static_cast<uInt>(len)))
          << len << " at " << align;
    }
  }
}

TEST(CrcTest, OtherDegreesMatchBitwiseReference) {
  struct Case {
    u128 poly;
    int degree;
    bool canonical;
  };
  // Reflected polynomials have their top bit at degree - 1: for degree 70, 0x21 fills 6 bits above
  // the low 64. Degrees over 64 exercise the high half.
  const Case cases[] = {
      {0x14, 5, false},                                   // CRC-5/USB style, no inversion
      {0x8408, 16, true},                                 // CRC-16/X-25
      {0xC96C5795D7870F42ull, 64, true},                  // CRC-64/XZ
      {(u128{0x21} << 64) | 0x23456789ABCDEF01ull, 70, true},
      {(u128{0xE1000000000000} << 64) | 0x87ull, 120, false},
      {(u128{0x8000000000000000ull} << 64) | 0x1ull, 128, true},
  };
  const auto data = randomBytes(400, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degree);
    CrcPtr crc(CRC::create(static_cast<u64>(c.poly), static_cast<u64>(c.poly >> 64), c.degree,
                           c.canonical, 0, 0, 8, nullptr));
    ASSERT_TRUE(crc);
    for (std::size_t len : {0, 1, 7, 8, 9, 47, 48, 64, 95, 96, 97, 200, 399}) {
      // Up to degree 64 the expected high half is 0, so hi must still be 0 after the call.
      u64 lo = 0, hi = 0;
      crc->compute(data.data() + 1, len, &lo, &hi);
      u128 want = bitwiseCrc(c.poly, c.degree, c.canonical, data.data() + 1, len);
      EXPECT_EQ(lo, static_cast<u64>(want)) << len;
      EXPECT_EQ(hi, static_cast<u64>(want >> 64)) << len;
    }
  }
  u64 v = 0;
  CrcPtr xz(CRC::create(0xC96C5795D7870F42ull, 0, 64, true, 0, 0, 8, nullptr));
  xz->compute("123456789", 9, &v);
  EXPECT_EQ(v, 0x995DC9BBDF1939FAull);  // published check value of CRC-64/XZ
}

TEST(CrcTest, ResidueAndStoredCrc) {
  CrcPtr crc = makeCrc32();
  u64 residue = 0;
  crc->residue(&residue);
  EXPECT_EQ(residue, 0x2144DF1Cu);
  // A message followed by its own stored CRC gives one fixed value whatever its content or length,
  // even when empty. The four spare bytes are overwritten by store().
  for (std::size_t len : {0, 1, 33, 1000}) {
    auto msg = randomBytes(len + 4, static_cast<unsigned>(len));
    u64 c = crc32Of(*crc, msg.data(), len);
    EXPECT_EQ(crc->store(msg.data() + len, c), 4u);
    EXPECT_EQ(crc32Of(*crc, msg.data(), len + 4), residue) << len;
  }
}

TEST(CrcTest, CombineZeroesRebaseAndComplement) {
  CrcPtr crc = makeCrc32();
  const auto data = randomBytes(5000, 3);
  const unsigned char* p = data.data();
  for (std::size_t a : {0, 1, 100, 3000}) {
    for (std::size_t b : {0, 1, 31, 1999}) {
      u64 crcA = crc32Of(*crc, p, a), crcB = crc32Of(*crc, p + a, b);
      // combine() needs only the second part's CRC, started from 0, and its length, not its bytes.
      // It replaces crcA in place, which is why the zlib check computes the first part's CRC
      // again.
      crc->combine(crcB, 0, b, &crcA);
      EXPECT_EQ(crcA, crc32Of(*crc, p, a + b)) << a << "+" << b;
      EXPECT_EQ(crcA, crc32_combine(crc32Of(*crc, p, a), crcB, static_cast<z_off_t>(b)));
    }
  }
  const std::vector<unsigned char> zeros(777, 0);
  u64 v = crc32Of(*crc, p, 10);
  crc->zeroesCrc(zeros.size(), &v);
  EXPECT_EQ(v, crc32Of(*crc, zeros.data(), zeros.size(), crc32Of(*crc, p, 10)));

  // Rebase: the CRC of the same bytes as if started from another value.
  u64 fromOld = crc32Of(*crc, p, 300, 0x1111);
  crc->rebase(0x1111, 0, 0xABCD, 0, 300, &fromOld);
  EXPECT_EQ(fromOld, crc32Of(*crc, p, 300, 0xABCD));

  // Appending the complement bytes forces the CRC to a wanted value.
  std::vector<unsigned char> msg(p, p + 123);
  msg.resize(127);
  for (u64 wanted : {u64{0}, u64{0xDEADBEEF}, u64{0xFFFFFFFF}}) {
    // Each pass overwrites the same last four bytes; the first 123 stay as they were, so their CRC
    // is a valid input for every wanted value.
    EXPECT_EQ(crc->storeComplement(msg.data() + 123, crc32Of(*crc, msg.data(), 123), 0, wanted, 0),
              4u);
    EXPECT_EQ(crc32Of(*crc, msg.data(), 127), wanted);
  }
}

TEST(CrcTest, RollingWindowIsCrcOfLastBytes) {
  CrcPtr crc = makeCrc32();
  ASSERT_EQ(crc->rollWindow(), 4u);
  const auto data = randomBytes(200, 4);
  u64 v = 0;
  crc->rollBegin(data.data(), &v);
  // After rollBegin v covers bytes 0 to 3. Each step takes out the oldest byte and adds the next,
  // so at i = 4 the window is bytes 1 to 4.
  for (std::size_t i = 4; i < data.size(); ++i) {
    crc->rollStep(data[i - 4], data[i], &v);
    ASSERT_EQ(v, crc32Of(*crc, data.data() + i - 3, 4)) << i;
  }
  // A non-zero roll start value.
  CrcPtr seeded(CRC::create(0xEDB88320, 0, 32, true, 0x5555, 0, 16, nullptr));
  // v still holds the last CRC of the previous loop, so this also needs rollBegin to set it
  // afresh.
  seeded->rollBegin(data.data(), &v);
  for (std::size_t i = 16; i < data.size(); ++i) {
    seeded->rollStep(data[i - 16], data[i], &v);
    ASSERT_EQ(v, crc32Of(*seeded, data.data() + i - 15, 16, 0x5555)) << i;
  }
}

TEST(CrcTest, AccessorsAndInvalidParameters) {
  CrcPtr crc = makeCrc32();
  u64 lo = 1, hi = 1;
  crc->polynomial(&lo, &hi);
  EXPECT_EQ(lo, 0xEDB88320u);
  EXPECT_EQ(hi, 0u);
  crc->canonMask(&lo);
  EXPECT_EQ(lo, 0xFFFFFFFFu);
  EXPECT_EQ(crc->degree(), 32u);
  u64 a = 0, b = 0;
  crc->selfCheck(&a);
  crc->selfCheck(&b);
  EXPECT_EQ(a, b);

  EXPECT_EQ(CRC::create(0x1, 0, 0, true, 0, 0, 4, nullptr), nullptr);
  EXPECT_EQ(CRC::create(0x1, 0, 129, true, 0, 0, 4, nullptr), nullptr);
  // Bit 32 is set here, one beyond what degree 32 can hold; the next two calls break the same
  // limit through the high half and the rolling start value.
  EXPECT_EQ(CRC::create(0x1EDB88320ull, 0, 32, true, 0, 0, 4, nullptr), nullptr);
  EXPECT_EQ(CRC::create(0xEDB88320, 1, 32, true, 0, 0, 4, nullptr), nullptr);
  EXPECT_EQ(CRC::create(0xEDB88320, 0, 32, true, 1ull << 32, 0, 4, nullptr), nullptr);
  // Bit 10 of the high half is bit 74, just outside degree 74, whose bits run from 0 to 73. Bit 9,
  // used below, is the highest that fits.
  EXPECT_EQ(CRC::create(0x1, 1ull << 10, 74, true, 0, 0, 4, nullptr), nullptr);
  void* raw = nullptr;
  CrcPtr wide(CRC::create(0x1, 1ull << 9, 74, true, 0, 0, 4, &raw));
  EXPECT_TRUE(wide);
  EXPECT_NE(raw, nullptr);
}

}  // namespace
