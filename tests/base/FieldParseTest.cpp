// FieldParseTest.cpp: a field is one number in its range, or a message naming
// the place and the value; a line holds no NUL or control byte.
#include "base/FieldParse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace {

std::string messageOf(auto&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(FieldParseTest, IntegersAreTheWholeFieldInRange) {
  EXPECT_EQ(fieldInteger("0", 0, 10, "f", "n"), 0);
  EXPECT_EQ(fieldInteger("0010", 0, 10, "f", "n"), 10);
  EXPECT_EQ(fieldInteger("-5", -10, 10, "f", "n"), -5);
  EXPECT_EQ(fieldInteger("9223372036854775807", INT64_MIN, INT64_MAX, "f", "n"), INT64_MAX);
  EXPECT_EQ(fieldInteger("-9223372036854775808", INT64_MIN, INT64_MAX, "f", "n"), INT64_MIN);
  // Each of these was read as a smaller good value by strtol-style parsing.
  for (const std::string& bad : std::initializer_list<std::string>{"", "-", "abc", "12abc", " 12", "12 ", "+12", "0x10", "1.5", "1e3",
                          std::string("12\0" "3", 4)}) {
    SCOPED_TRACE(quotedField(bad));
    EXPECT_THROW(fieldInteger(bad, INT64_MIN, INT64_MAX, "f", "n"), std::runtime_error);
  }
  EXPECT_EQ(messageOf([] { fieldInteger("abc", 0, 9, "ref.fa.fai line 3", "the length"); }),
            "ref.fa.fai line 3: the length \"abc\" is not a whole number");
  EXPECT_EQ(messageOf([] { fieldInteger("-478", 0, 9, "cov.tsv line 2", "the count"); }),
            "cov.tsv line 2: the count -478 is out of range (from 0 to 9)");
  EXPECT_EQ(messageOf([] { fieldInteger("99999999999999999999", 0, 9, "p", "n"); }),
            "p: n 99999999999999999999 is out of range (from 0 to 9)");
}

TEST(FieldParseTest, RealsAreDecimalAndWhole) {
  EXPECT_DOUBLE_EQ(fieldReal("1.5", 0, 2, "f", "x"), 1.5);
  EXPECT_DOUBLE_EQ(fieldReal("-.5e1", -10, 0, "f", "x"), -5);
  EXPECT_DOUBLE_EQ(fieldReal("3.", 0, 10, "f", "x"), 3);
  EXPECT_EQ(fieldReal("1e-400", -1, 1, "f", "x"), 0.0);  // underflow: nearest value
  for (const char* bad : {"", ".", "e5", "1e", "abc", "1.5x", " 1", "0x1p3", "nan", "inf", "--1", "1e+"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(fieldReal(bad, -1e300, 1e300, "f", "x"), std::runtime_error);
  }
  EXPECT_THROW(fieldReal("1e400", -1e300, 1e300, "f", "x"), std::runtime_error);
  EXPECT_TRUE(std::isnan(fieldReal("NaN", 0, 1, "f", "x", true)));
  EXPECT_TRUE(std::isinf(fieldReal("-Infinity", 0, 1, "f", "x", true)));
  EXPECT_EQ(messageOf([] { fieldReal("abc", 0, 1, "t.recal line 9", "VQSLOD"); }),
            "t.recal line 9: VQSLOD \"abc\" is not a number");
}

TEST(FieldParseTest, LinesHoldNoNulOrControlByte) {
  requirePlainLine("chrA\t100\t200", "f");
  requirePlainLine("caf\xc3\xa9", "f");  // UTF-8 is text
  EXPECT_EQ(messageOf([] { requirePlainLine(std::string("chrA:100501-\0 10000", 19), "r.txt line 2"); }),
            "r.txt line 2: a NUL byte at column 13");
  EXPECT_EQ(messageOf([] { requirePlainLine("a\x1b" "b", "p"); }), "p: a control byte 0x1b at column 2");
  // Lines of any length, the damage at any place, whole 16-byte blocks or
  // their tail: the fast test agrees with the byte-by-byte rule.
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string line(length, '\t');
    for (std::size_t i = 0; i < length; i += 2) line[i] = static_cast<char>(i % 3 == 0 ? 'A' : 0xe9);
    EXPECT_TRUE(isPlainLine(line)) << length;
    for (std::size_t at = 0; at < length; ++at)
      for (char bad : {'\0', '\x1f', '\n', '\r', '\x7f'}) {
        std::string damaged = line;
        damaged[at] = bad;
        EXPECT_FALSE(isPlainLine(damaged)) << length << " " << at;
      }
  }
  // A name is one field: a TAB is a control byte in it too.
  EXPECT_FALSE(holdsControlByte("T_sample caf\xc3\xa9"));
  for (const char* name : {"a\tb", "a\nb", "a\x7f", "\x01"}) EXPECT_TRUE(holdsControlByte(name)) << name;
  EXPECT_EQ(quotedField(std::string("a\"\t\0", 4)), "\"a\\x22\\x09\\x00\"");
  EXPECT_EQ(quotedField(std::string(70, 'x')), "\"" + std::string(60, 'x') + "...\"");
  EXPECT_EQ(messageOf([] { requirePlainLine("name\x7f", "t.interval_list line 4"); }),
            "t.interval_list line 4: a control byte 0x7f at column 5");
}

// The line rule, the name rule and the printable rule are one definition of
// a control byte, C0 and DEL: the line rule lets TAB through, the name rule
// does not, the printable rule also refuses every byte past 0x7f. The line
// rule once let DEL through while the name rule refused it.
TEST(FieldParseTest, EveryRuleTakesOneDefinitionOfAControlByte) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto c = static_cast<unsigned char>(b);
    const bool control = b < 0x20 || b == 0x7f;
    EXPECT_EQ(isControlByte(c), control);
    EXPECT_EQ(isPrintableAscii(c), !control && b < 0x80);
    const std::string text = "a" + std::string(1, static_cast<char>(c)) + "b";
    EXPECT_EQ(holdsControlByte(text), control);
    EXPECT_EQ(messageOf([&] { requirePlainLine(text, "p"); }).empty(), !control || c == '\t');
    EXPECT_EQ(quotedField(text).size(), isPrintableAscii(c) && c != '"' && c != '\\' ? 5u : 8u);
  }
}
