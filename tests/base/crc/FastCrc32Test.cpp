// FastCrc32Test.cpp: fastCrc32 against zlib's crc32 on every path.
#include "base/crc/FastCrc32.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The fixed seed gives the same bytes on every run, so a failing length or alignment can be
// reproduced.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

unsigned long zlibCrc(unsigned long crc, const unsigned char* p, std::size_t n) {
  return crc32(crc, p, static_cast<uInt>(n));
}

// Runs the body once with folding (when the processor has it) and once on
// the table path.
class CrcPaths : public ::testing::TestWithParam<bool> {
 protected:
  // The flag is saved before the skip can return, because TearDown runs after a skipped SetUp too
  // and would otherwise write back 0.
  void SetUp() override {
    saved_ = crcFoldingEnabled;
    // The skip returns from SetUp here, so the flag is not raised to 1 on a processor where it
    // started at 0.
    if (GetParam() && !saved_) GTEST_SKIP() << "no carry-less multiply on this processor";
    crcFoldingEnabled = GetParam() ? 1 : 0;
  }
  // The flag is global: without this, EnginesMatchZlibDirectly would decide by whatever value the
  // last parameter left.
  void TearDown() override { crcFoldingEnabled = saved_; }
  int saved_ = 0;
};

TEST_P(CrcPaths, EveryLengthAndAlignmentMatchesZlib) {
  // The 16 spare bytes keep the furthest read inside the vector: align 15 plus len 4096 ends at
  // byte 4111 of 4112.
  const auto data = randomBytes(4096 + 16, 1);
  for (std::size_t align = 0; align < 16; ++align) {
    const unsigned char* p = data.data() + align;
    for (std::size_t len = 0; len <= 4096; ++len) {
      // ASSERT ends the test at the first mismatch; with EXPECT a broken engine could report 16 *
      // 4097 = 65552 failures.
      ASSERT_EQ(fastCrc32(0, p, static_cast<std::uint32_t>(len)), zlibCrc(0, p, len))
          << "len " << len << " align " << align;
    }
  }
}

TEST_P(CrcPaths, ChainedCallsEqualOneCall) {
  const auto data = randomBytes(3000, 2);
  const unsigned char* p = data.data();
  // Splits around the zlib/table border (31/32) and the folding block sizes.
  const std::size_t firsts[] = {0, 1, 10, 15, 16, 31, 32, 63, 64, 65, 1000};
  // The largest split, 1000 + 1999 = 2999 bytes, must stay within the 3000 bytes of data.
  const std::size_t seconds[] = {0, 1, 7, 31, 32, 33, 47, 48, 100, 1025, 1999};
  for (std::size_t a : firsts) {
    for (std::size_t b : seconds) {
      unsigned long crcA = fastCrc32(0, p, static_cast<std::uint32_t>(a));
      // The first result goes in as the starting CRC, as with zlib, so both calls together must
      // equal one pass over a + b bytes.
      unsigned long crcAB = fastCrc32(crcA, p + a, static_cast<std::uint32_t>(b));
      ASSERT_EQ(crcAB, zlibCrc(0, p, a + b)) << a << "+" << b;
    }
  }
  // Many small chained pieces, as the container codecs update their CRCs.
  unsigned long crc = 0;
  std::size_t at = 0;
  // Piece lengths run from 1 to 37 and start again, 703 bytes a round. Four rounds and the pieces
  // 1 to 18 reach byte 2983, where a piece of 19 no longer fits, so the check below covers `at`
  // bytes and not the whole vector.
  for (std::size_t piece = 1; at + piece <= data.size(); at += piece, piece = piece % 37 + 1)
    crc = fastCrc32(crc, p + at, static_cast<std::uint32_t>(piece));
  EXPECT_EQ(crc, zlibCrc(0, p, at));
}

TEST_P(CrcPaths, CheckValueAndEmptyInputs) {
  EXPECT_EQ(fastCrc32(0, "123456789", 9), 0xCBF43926ul);
  EXPECT_EQ(fastCrc32(0, nullptr, 0), 0ul);
  const char byte = 'x';
  // With no bytes to add, the starting CRC must come back unchanged.
  EXPECT_EQ(fastCrc32(0x12345678, &byte, 0), 0x12345678ul);
}

INSTANTIATE_TEST_SUITE_P(FoldingOnAndOff, CrcPaths, ::testing::Values(true, false));

TEST(FastCrc32Test, EnginesMatchZlibDirectly) {
  const auto data = randomBytes(2100, 3);
  for (std::size_t align = 0; align < 16; ++align) {
    const unsigned char* p = data.data() + align;
    for (std::size_t len : {1, 15, 16, 17, 47, 48, 63, 64, 65, 1024, 1025, 2048}) {
      SCOPED_TRACE(testing::Message() << "len " << len << " align " << align);
      // The starting value has its top bit set, so a sign extension into the wider unsigned long
      // would show as a mismatch.
      EXPECT_EQ(crcutilCrc32(0x9abcdef0, p, static_cast<std::int32_t>(len)),
                zlibCrc(0x9abcdef0, p, len));
      // The folding engine is called directly here, past any choice fastCrc32 makes, so the flag
      // has to be checked first. It takes no starting CRC, hence zlib's from 0.
      if (crcFoldingEnabled) {
        EXPECT_EQ(crc32Pclmul(p, static_cast<std::int32_t>(len)), zlibCrc(0, p, len));
      }
    }
  }
}

TEST(FastCrc32Test, ShortBufferBeforeUnmappedPageDoesNotFault) {
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  unsigned char* base = static_cast<unsigned char*>(map);
  for (long i = 0; i < page; ++i) base[i] = static_cast<unsigned char>(i * 7);
  // From here a read even one byte past the first page kills the process, which is how an
  // over-long load shows itself.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  for (std::size_t len = 1; len <= 80; ++len) {
    // The last byte of the buffer is the last readable one, whatever the length.
    const unsigned char* p = base + page - len;
    EXPECT_EQ(fastCrc32(0, p, static_cast<std::uint32_t>(len)), zlibCrc(0, p, len)) << len;
    EXPECT_EQ(fastCrc32(5, p, static_cast<std::uint32_t>(len)), zlibCrc(5, p, len)) << len;
  }
  munmap(map, 2 * page);
}

}  // namespace
