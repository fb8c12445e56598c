// CnvFields.cpp: automatic-base unsigned fields, read digit by digit so that
// nothing past the field is looked at and no value wraps.
#include "algo/cnv/counts/CnvFields.h"

#include <stdexcept>
#include <string>

#include "base/text/FieldParse.h"

namespace cnv {

namespace {

// Turns a text field into an unsigned 32-bit number, with the base taken from its prefix: 0x means
// hexadecimal, another leading 0 octal, anything else decimal. The parser returns -1 for malformed
// text and 2^32 for a number too large, so the range-checking reader can report the two cases
// differently.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above both 10 and 16, so the caller's single test against the base rejects non-digits
  // along with digits too large for it, such as the 9 in 09.
  return 99;
}

}  // namespace

std::int64_t autoBaseValue(std::string_view text) {
  int base = 10;
  std::size_t at = 0;
  // A bare 0x is too short for this branch, so it is read as octal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    at = 1;
  }
  if (at == text.size()) return -1;
  constexpr std::int64_t kPast = std::int64_t{1} << 32;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const int d = digitValue(text[at]);
    if (d >= base) return -1;
    value = value * base + d;
    if (value >= kPast) value = kPast;  // keeps reading the digits, without overflow
  }
  return value;
}

std::uint32_t autoBaseField(std::string_view text, std::uint32_t low, std::uint32_t high,
                            std::string_view place, std::string_view what) {
  const std::int64_t value = autoBaseValue(text);
  std::string message(place);
  message += ": ";
  message += what;
  if (value < 0) throw std::runtime_error(message + " " + quotedField(text) + " is not a whole number");
  if (value < low || value > high)
    throw std::runtime_error(message + " " + std::string(text.substr(0, 60)) + " is out of range (from " +
                             std::to_string(low) + " to " + std::to_string(high) + ")");
  return static_cast<std::uint32_t>(value);
}

}  // namespace cnv
