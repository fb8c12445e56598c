// ByteRangeTest.cpp: the byte-range test against the byte-by-byte rule, at
// every length and place across whole 16-byte blocks and their tails.
#include "base/ByteRange.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ByteRangeTest, EveryByteOfAnyLengthIsTested) {
  struct Range {
    unsigned char low, high;
    int also;
  };
  for (const Range r : {Range{0x20, 0x7e, -1}, Range{0, 93, -1}, Range{0x20, 0xff, '\t'}, Range{0, 0xff, -1}}) {
    // An `also` of -1 adds nothing: c promotes to an int from 0 to 255, so it never equals -1.
    const auto passes = [&](unsigned char c) { return (c >= r.low && c <= r.high) || c == r.also; };
    for (std::size_t length = 0; length <= 40; ++length) {
      std::string text(length, static_cast<char>(r.low));
      // Both bounds are inclusive, so a text mixing low and high must pass; for length 5 the high
      // bytes sit at 1 and 4.
      for (std::size_t i = 1; i < length; i += 3) text[i] = static_cast<char>(r.high);
      EXPECT_TRUE(bytesWithin(text.data(), text.size(), r.low, r.high, r.also)) << length;
      for (std::size_t at = 0; at < length; ++at)
        for (int c : {r.low - 1, r.high + 1, r.also, 0x00, 0xff, 0x7f}) {
          // Drops candidates that are no byte, such as low - 1 = -1 for low 0 or high + 1 = 256
          // for high 0xff.
          if (c < 0 || c > 0xff) continue;
          std::string changed = text;
          changed[at] = static_cast<char>(c);
          // Every other byte is in range, so the changed one alone decides the result.
          EXPECT_EQ(bytesWithin(changed.data(), changed.size(), r.low, r.high, r.also),
                    passes(static_cast<unsigned char>(c)))
              << int(r.low) << "-" << int(r.high) << " length " << length << " at " << at << " byte " << c;
        }
    }
  }
}

}  // namespace
