// TextParsersTest.cpp: result codes, clamping and field splitting.
#include "base/text/TextParsers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

TEST(TextParsersTest, BoolAcceptsOnlyTrueAndFalse) {
  bool b = false;
  EXPECT_EQ(parseBool("TRUE", b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(parseBool("False", b), 0);
  EXPECT_FALSE(b);
  for (const char* bad : {"1", "yes", "", "true ", "tru"}) {
    b = true;
    EXPECT_EQ(parseBool(bad, b), 22) << bad;
    EXPECT_TRUE(b) << bad;
  }
}

TEST(TextParsersTest, IntBasesClampingAndFailures) {
  struct Case { const char* text; int rc; std::int32_t value; };
  const Case cases[] = {
      {"0x1F", 0, 31},           {" -0x10", 0, -16},       {"010", 0, 8},
      {"09", 0, 0},              {"12abc", 0, 12},         {"1.5", 0, 1},
      {"+42", 0, 42},            {"-2147483648", 0, INT32_MIN},
      {"99999999999", 34, INT32_MAX},  {"-99999999999", 34, INT32_MIN},
      {"99999999999999999999999", 34, INT32_MAX},
      {"abc", 22, 7},            {"", 22, 7},              {"  ", 22, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int32_t v = 7;
    EXPECT_EQ(parseInt(c.text, v), c.rc);
    EXPECT_EQ(v, c.value);
  }
}

TEST(TextParsersTest, IntInRangeClampsToTheNearBound) {
  std::int32_t v = 0;
  EXPECT_EQ(parseIntInRange("5", 10, 20, v), 34);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(parseIntInRange("25", 10, 20, v), 34);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(parseIntInRange("-99999999999999999999", 10, 20, v), 34);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(parseIntInRange("0x14", 10, 20, v), 0);
  EXPECT_EQ(v, 20);
  v = 15;
  EXPECT_EQ(parseIntInRange("x", 10, 20, v), 22);
  EXPECT_EQ(v, 15);
}

TEST(TextParsersTest, UIntWrapsNegativeAndClamps) {
  std::uint32_t v = 3;
  EXPECT_EQ(parseUInt("4294967295", v), 0);
  EXPECT_EQ(v, 4294967295u);
  EXPECT_EQ(parseUInt("4294967296", v), 34);
  EXPECT_EQ(v, 4294967295u);
  v = 3;
  EXPECT_EQ(parseUInt("-1", v), 34);
  EXPECT_EQ(v, 4294967295u);
  EXPECT_EQ(parseUInt("99999999999999999999999", v), 34);
  EXPECT_EQ(v, 4294967295u);
  v = 3;
  EXPECT_EQ(parseUInt("z", v), 22);
  EXPECT_EQ(v, 3u);
}

TEST(TextParsersTest, LongStoresZeroOnFailureAndBoundOnOverflow) {
  std::int64_t v = 5;
  EXPECT_EQ(parseLong("abc", v), 22);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(parseLong("0x7fffffffffffffff", v), 0);
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_EQ(parseLong("99999999999999999999", v), 34);
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_EQ(parseLong("-99999999999999999999", v), 34);
  EXPECT_EQ(v, INT64_MIN);
}

TEST(TextParsersTest, DecimalLongIgnoresBasePrefixes) {
  std::int64_t v = 5;
  EXPECT_EQ(parseDecimalLong("010", v), 0);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(parseDecimalLong("0x10", v), 0);  // the digits end at the x
  EXPECT_EQ(v, 0);
  EXPECT_EQ(parseDecimalLong(" -12abc", v), 0);
  EXPECT_EQ(v, -12);
  EXPECT_EQ(parseDecimalLong("abc", v), 22);
  EXPECT_EQ(parseDecimalLong("99999999999999999999", v), 34);
  EXPECT_EQ(v, INT64_MAX);
}

TEST(TextParsersTest, DoubleClampingUnderflowAndFailures) {
  struct Case { const char* text; int rc; double value; };
  const Case cases[] = {
      {"0.5", 0, 0.5},          {"1e400", 34, DBL_MAX},  {"-1e400", 34, -DBL_MAX},
      {"inf", 34, DBL_MAX},     {"-inf", 34, -DBL_MAX},  {"1e-400", 34, 0.0},
      {"2.5x", 0, 2.5},         {"abc", 22, 0.0},        {"", 22, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 9;
    EXPECT_EQ(parseDouble(c.text, v), c.rc);
    EXPECT_EQ(v, c.value);
  }
}

TEST(TextParsersTest, DoubleInRangeClampsAndRejectsNan) {
  double v = 9;
  EXPECT_EQ(parseDoubleInRange("1.5", 0.0, 1.0, v), 34);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(parseDoubleInRange("-0.25", 0.0, 1.0, v), 34);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(parseDoubleInRange("0.25", 0.0, 1.0, v), 0);
  EXPECT_EQ(v, 0.25);
  EXPECT_EQ(parseDoubleInRange("1e-400", 0.5, 1.0, v), 34);
  EXPECT_EQ(v, 0.5);
  for (const char* nan : {"nan", "-NaN", "nan(0x1)"}) {
    v = 9;
    EXPECT_EQ(parseDoubleInRange(nan, 0.0, 1.0, v), 22) << nan;
    EXPECT_EQ(v, 0.0) << nan;
  }
  EXPECT_EQ(parseDouble("nan", v), 0);
  EXPECT_TRUE(std::isnan(v));
}

// Option values: one number and nothing else, in the base asked for.
TEST(TextParsersTest, ExactNumbersAreTheWholeText) {
  struct Whole { const char* text; int base; int rc; std::int64_t value; };
  const Whole wholes[] = {
      {"42", 10, 0, 42},          {"+42", 10, 0, 42},        {"-0", 10, 0, 0},
      {"010", 10, 0, 10},         {"010", 0, 0, 8},          {"0x1F", 0, 0, 31},
      {"-0x10", 0, 0, -16},       {"9223372036854775807", 10, 0, INT64_MAX},
      {"9223372036854775808", 10, 34, INT64_MAX},             {"-9223372036854775809", 10, 34, INT64_MIN},
      {"12abc", 10, 22, 7},       {"1.5", 10, 22, 7},        {"0x10", 10, 22, 7},
      {"09", 0, 22, 7},           {"0x", 0, 22, 7},          {" 5", 10, 22, 7},
      {"5 ", 10, 22, 7},          {"", 10, 22, 7},           {"-", 10, 22, 7},
  };
  for (const Whole& c : wholes) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    std::int64_t v = 7;
    EXPECT_EQ(parseExactLong(c.text, c.base, v), c.rc);
    EXPECT_EQ(v, c.value);
  }
  struct Real { const char* text; int rc; double value; };
  const Real reals[] = {
      {"0.5", 0, 0.5},           {"-3e5", 0, -3e5},         {"1e400", 34, DBL_MAX},
      {"-1e400", 34, -DBL_MAX},  {"inf", 34, DBL_MAX},      {"-Infinity", 34, -DBL_MAX},
      {"1e-400", 34, 0.0},       {"nan", 22, 9},            {"-NaN", 22, 9},
      {"8,5", 22, 9},            {"2.5x", 22, 9},           {" 1", 22, 9},
      {"", 22, 9},
  };
  for (const Real& c : reals) {
    SCOPED_TRACE(c.text);
    double v = 9;
    EXPECT_EQ(parseExactDouble(c.text, v), c.rc);
    EXPECT_EQ(v, c.value);
  }
}

TEST(TextParsersTest, SplittersKeepMiddleEmptyFieldsAndDropTrailingOne) {
  struct Case { const char* text; const char* sep; std::vector<std::string> fields; };
  const Case cases[] = {
      {",a,,b,", ",", {"", "a", "", "b"}},
      {"a\tb\t", "\t", {"a", "b"}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a::b:::c", "::", {"a", "b", ":c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> copied;
    splitString(c.text, c.sep, copied);
    EXPECT_EQ(copied, c.fields);

    std::string buffer = c.text;
    std::vector<char*> inPlace;
    splitInPlace(buffer.data(), c.sep, inPlace);
    std::vector<std::string> seen(inPlace.begin(), inPlace.end());
    EXPECT_EQ(seen, c.fields);
    for (char* f : inPlace) {  // fields point into the caller's buffer
      EXPECT_GE(f, buffer.data());
      EXPECT_LE(f, buffer.data() + buffer.size());
    }
  }
  std::vector<std::string> out;
  EXPECT_THROW(splitString("a,b", "", out), std::invalid_argument);
}

TEST(TextParsersTest, KeyValuePairs) {
  std::map<std::string, std::string> map;
  parseKeyValueMap("a=1,b=2,a=3", ",", "=", map);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  map.clear();
  parseKeyValueMap("x", ",", "=", map);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"x", ""}}));
  map.clear();
  parseKeyValueMap("k=v=w", ",", "=", map);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"k", "v=w"}}));

  std::vector<std::pair<std::string, std::string>> pairs;
  parseKeyValueList("ID:rg1\t\tSM:s:1\t", "\t", ":", pairs);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(pairs, (std::vector<P>{P{"ID", "rg1"}, P{"", ""}, P{"SM", "s:1"}}));
}
