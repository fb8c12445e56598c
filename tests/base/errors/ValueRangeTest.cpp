// ValueRangeTest.cpp: one number in a range and nothing else, and the words
// of a refusal.
#include "base/errors/ValueRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ValueRangeTest, WholeValues) {
  struct Case {
    const char* text;
    // Both bounds belong to the range: 0 and 9 are accepted in [0, 9], 10 and -1 are not.
    std::int64_t low, high;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {"0", 0, 9, ""},
      {"9", 0, 9, ""},
      {"+9", 0, 9, ""},
      {"010", 0, 99, ""},  // decimal: ten
      {"10", 0, 9, "out of range [0, 9]"},
      {"-1", 0, 9, "out of range [0, 9]"},
      // Past int64 the parser holds its bound, which must not pass for a value in range.
      {"9223372036854775808", 0, INT64_MAX, "out of range [0, 9223372036854775807]"},
      {"-9223372036854775809", INT64_MIN, 0, "out of range [-9223372036854775808, 0]"},
      {"", 0, 9, "not an integer in [0, 9]"},
      {"5x", 0, 9, "not an integer in [0, 9]"},
      {" 5", 0, 9, "not an integer in [0, 9]"},
      {"5.0", 0, 9, "not an integer in [0, 9]"},
      {"0x1e", 0, 99, "not an integer in [0, 99]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string reason;
    // A marker that no text in the table reads as, so a refused value that was written to `out`
    // anyway is noticed.
    std::int64_t out = -7;
    const bool ok = readWholeInRange(c.text, c.low, c.high, out, reason);
    // An empty expected reason stands for acceptance, so the one field gives both the result and
    // the message.
    EXPECT_EQ(ok, *c.reason == '\0');
    if (!ok) {
      EXPECT_EQ(out, -7);
      EXPECT_EQ(reason, c.reason);
    }
  }
}

TEST(ValueRangeTest, RealValuesAndRefusalMessages) {
  struct Case {
    const char* text;
    double low, high;
    const char* reason;  // empty: accepted
  };
  // 1e400 and -inf count as numbers beyond a bound, so they are "out of range". A nan compares
  // false with both bounds, so a test for below low or above high alone would let it pass; it must
  // be refused as "not a number".
  const Case cases[] = {
      {"0.5", 0, 1, ""},
      {"1e-400", 0, 1, ""},  // an underflow reads as zero
      {"1e400", 0, 1, "out of range [0, 1]"},
      {"-inf", -1, 1, "out of range [-1, 1]"},
      {"1.5", 0, 1, "out of range [0, 1]"},
      {"nan", 0, 1, "not a number in [0, 1]"},
      {"0.5x", 0, 1, "not a number in [0, 1]"},
      {"", 0, 1, "not a number in [0, 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string reason;
    // -7 lies outside every range in this table, so it cannot be mistaken for an accepted value.
    double out = -7;
    const bool ok = readRealInRange(c.text, c.low, c.high, out, reason);
    EXPECT_EQ(ok, *c.reason == '\0');
    if (!ok) {
      EXPECT_EQ(out, -7);
      EXPECT_EQ(reason, c.reason);
    }
  }
  // Without a reason the message only calls the value invalid; with one, as on the next line, the
  // reason follows "is" word for word.
  EXPECT_EQ(refusedValueMessage("F", "k", "x", ""), "Error: F: Invalid k value x");
  EXPECT_EQ(refusedValueMessage("F", "k", "12", "out of range [0, 9]"), "Error: F: k val 12 is out of range [0, 9]");
}

}  // namespace
