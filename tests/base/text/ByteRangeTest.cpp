// ByteRangeTest.cpp: the byte-range test against the byte-by-byte rule, at
// every length and place across whole 16-byte blocks and their tails, and
// inside a larger block whose other bytes are never judged.
#include "base/text/ByteRange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(ByteRangeTest, EveryByteOfAnyLengthIsTested) {
  struct Range {
    unsigned char low, high;
    int also;
  };
  for (const Range r : {Range{0x20, 0x7e, -1}, Range{0, 93, -1}, Range{0x20, 0xff, '\t'}, Range{0, 0xff, -1}}) {
    const auto passes = [&](unsigned char c) { return (c >= r.low && c <= r.high) || c == r.also; };
    for (std::size_t length = 0; length <= 40; ++length) {
      std::string text(length, static_cast<char>(r.low));
      for (std::size_t i = 1; i < length; i += 3) text[i] = static_cast<char>(r.high);
      EXPECT_TRUE(bytesWithin(text.data(), text.size(), r.low, r.high, r.also)) << length;
      for (std::size_t at = 0; at < length; ++at)
        for (int c : {r.low - 1, r.high + 1, r.also, 0x00, 0xff, 0x7f}) {
          if (c < 0 || c > 0xff) continue;
          std::string changed = text;
          changed[at] = static_cast<char>(c);
          EXPECT_EQ(bytesWithin(changed.data(), changed.size(), r.low, r.high, r.also),
                    passes(static_cast<unsigned char>(c)))
              << int(r.low) << "-" << int(r.high) << " length " << length << " at " << at << " byte " << c;
        }
    }
  }
}

// A buffer at every place of a block (at its start, inside, at its end),
// the block's other bytes all failing: only the buffer's bytes count, and
// no byte outside the block is read (the block is allocated to its size, so
// that a sanitizer build catches a read past it). Blocks under 16 bytes
// take the padded copy.
TEST(ByteRangeTest, BufferInsideABlockIsJudgedAlone) {
  struct Range {
    unsigned char low, high;
  };
  for (const Range r : {Range{0x20, 0x7e}, Range{0, 93}}) {
    const auto passes = [&](unsigned char c) { return c >= r.low && c <= r.high; };
    const unsigned char outside = r.low > 0 ? r.low - 1 : r.high + 1;
    for (std::size_t blockSize : {std::size_t{5}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                  std::size_t{40}, std::size_t{100}}) {
      auto block = std::make_unique<unsigned char[]>(blockSize);
      for (std::size_t start = 0; start <= blockSize; ++start)
        for (std::size_t length = 0; start + length <= blockSize; ++length) {
          std::memset(block.get(), outside, blockSize);
          unsigned char* data = block.get() + start;
          std::memset(data, r.high, length);
          const unsigned char* end = block.get() + blockSize;
          ASSERT_TRUE(blockBytesWithin(data, length, block.get(), end, r.low, r.high))
              << "block " << blockSize << " start " << start << " length " << length;
          for (std::size_t at = 0; at < length; ++at)
            for (int c : {r.low - 1, r.high + 1, int{r.low}, 0x00, 0xff}) {
              if (c < 0 || c > 0xff) continue;
              data[at] = static_cast<unsigned char>(c);
              EXPECT_EQ(blockBytesWithin(data, length, block.get(), end, r.low, r.high),
                        passes(static_cast<unsigned char>(c)))
                  << "block " << blockSize << " start " << start << " length " << length << " at " << at
                  << " byte " << c;
              data[at] = r.high;
            }
        }
    }
  }
}

}  // namespace
