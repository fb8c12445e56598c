// FieldParse.cpp: whole-field parsing on the bytes given, with strtod only on a
// checked, NUL-terminated copy of a field already known to hold a number.
#include "base/text/FieldParse.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <type_traits>

#include "base/text/ByteRange.h"

namespace {

[[noreturn]] void refuse(std::string_view place, std::string_view what, const std::string& tail) {
  std::string message(place);
  message += ": ";
  message += what;
  message += ' ';
  message += tail;
  throw std::runtime_error(message);
}

template <class T>
std::string rangeText(T low, T high) {
  if constexpr (std::is_floating_point_v<T>) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "from %.17g to %.17g", low, high);
    return buf;
  } else {
    return "from " + std::to_string(low) + " to " + std::to_string(high);
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void refuseRange(std::string_view text, double low, double high, std::string_view place,
                              std::string_view what) {
  refuse(place, what, std::string(text.substr(0, 60)) + (text.size() > 60 ? "..." : "") + " is out of range (" +
                          rangeText(low, high) + ")");
}

// The spelling strtod reads as a finite decimal number, and only that:
// [sign] digits [. digits] [e [sign] digits], with a digit before or after the point.
bool isDecimalReal(std::string_view t) {
  std::size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && isDigit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && isDigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == n;
}

// [sign] digits [. digits], a digit before or after the point, of at most 15
// digits: `value` gets the number. The digits and the power of ten are
// exact doubles, so their one rounded quotient is the nearest double to the
// text, which strtod gives too.
bool shortDecimal(std::string_view t, double& value) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::uint64_t digits = 0;
  int count = 0, fraction = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (isDigit(c)) {
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      ++count;
      fraction += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0 || count > 15) return false;
  const double v = static_cast<double>(digits) / kTens[fraction];
  value = negative ? -v : v;
  return true;
}

bool isNonFiniteWord(std::string_view t) {
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::string word(body);
  return strcasecmp(word.c_str(), "nan") == 0 || strcasecmp(word.c_str(), "inf") == 0 ||
         strcasecmp(word.c_str(), "infinity") == 0;
}

}  // namespace

std::string quotedField(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isPrintableAscii(c) && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (text.size() > kShown) out += "...";
  out += '"';
  return out;
}

std::int64_t fieldInteger(std::string_view text, std::int64_t low, std::int64_t high,
                          std::string_view place, std::string_view what) {
  std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) refuse(place, what, quotedField(text) + " is not a whole number");
  for (std::size_t k = i; k < text.size(); ++k)
    if (!isDigit(text[k])) refuse(place, what, quotedField(text) + " is not a whole number");
  // Accumulate towards the sign so that INT64_MIN reads; stop at the first
  // digit past the type and call it out of range.
  bool negative = i == 1;
  std::int64_t value = 0;
  bool overflow = false;
  for (std::size_t k = i; k < text.size() && !overflow; ++k) {
    int d = text[k] - '0';
    if (negative) {
      if (value < (INT64_MIN + d) / 10) overflow = true;
      else value = value * 10 - d;
    } else {
      if (value > (INT64_MAX - d) / 10) overflow = true;
      else value = value * 10 + d;
    }
  }
  if (overflow || value < low || value > high)
    refuse(place, what, std::string(text.substr(0, 60)) + (text.size() > 60 ? "..." : "") +
                            " is out of range (" + rangeText(low, high) + ")");
  return value;
}

double fieldReal(std::string_view text, double low, double high, std::string_view place,
                 std::string_view what, bool allowNonFinite) {
  double value;
  if (shortDecimal(text, value)) {
    if (value < low || value > high) refuseRange(text, low, high, place, what);
    return value;
  }
  const bool decimal = isDecimalReal(text);
  const bool nonFinite = !decimal && isNonFiniteWord(text);
  if (!(decimal || (allowNonFinite && nonFinite)))
    refuse(place, what, quotedField(text) + " is not a number");
  // strtod wants a NUL after the number: a copy, on the stack when short.
  char small[64];
  std::string large;
  const char* copy = small;
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
  } else {
    large.assign(text);
    copy = large.c_str();
  }
  errno = 0;
  value = std::strtod(copy, nullptr);
  if (nonFinite) return value;
  // An overflow gives +-HUGE_VAL with ERANGE; an underflow to a subnormal or
  // zero is still the nearest value to what was written and passes.
  bool overflow = errno == ERANGE && std::isinf(value);
  if (overflow || value < low || value > high) refuseRange(text, low, high, place, what);
  return value;
}

bool readShortDecimal(std::string_view text, double& value) { return shortDecimal(text, value); }

bool isPlainLine(std::string_view line) {
  // No C0 control but TAB, then no DEL: the two of isControlByte.
  return bytesWithin(line.data(), line.size(), 0x20, 0xff, '\t') && line.find('\x7f') == std::string_view::npos;
}

std::string plainLineFault(std::string_view line) {
  if (isPlainLine(line)) return {};
  for (std::size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (!isControlByte(c) || c == '\t') continue;
    if (c == 0) return "a NUL byte at column " + std::to_string(i + 1);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", c);
    return "a control byte 0x" + std::string(buf) + " at column " + std::to_string(i + 1);
  }
  return {};
}

void requirePlainLine(std::string_view line, std::string_view place) {
  if (std::string fault = plainLineFault(line); !fault.empty())
    throw std::runtime_error(std::string(place) + ": " + fault);
}

bool holdsControlByte(std::string_view text) {
  for (unsigned char c : text)
    if (isControlByte(c)) return true;
  return false;
}
