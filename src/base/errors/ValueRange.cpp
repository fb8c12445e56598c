// ValueRange.cpp: range-checked number reading and the refusal texts.
#include "base/errors/ValueRange.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/TextParsers.h"

namespace {

// Both flags set, or neither, falls through to the interval form. With only hasLow and low "1",
// the result is "not an integer >= 1", and the unused bound's text is ignored.
std::string rangeText(const char* kind, bool hasLow, bool hasHigh, const std::string& low, const std::string& high) {
  if (hasLow && !hasHigh) return std::string("not ") + kind + " >= " + low;
  if (hasHigh && !hasLow) return std::string("not ") + kind + " <= " + high;
  return "out of range [" + low + ", " + high + "]";
}

}  // namespace

std::string wholeRangeText(bool hasLow, bool hasHigh, std::int64_t low, std::int64_t high) {
  return rangeText("an integer", hasLow, hasHigh, std::to_string(low), std::to_string(high));
}

std::string realRangeText(bool hasLow, bool hasHigh, double low, double high) {
  // std::to_string would print 1e-9 as 0.000000; %g keeps it readable.
  return rangeText("a double", hasLow, hasHigh, printedReal(low), printedReal(high));
}

std::string printedReal(double value) {
  char text[32];
  // %g keeps six significant digits, so a bound of 0.1234567 is shown as 0.123457.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool readWholeInRange(const char* text, std::int64_t low, std::int64_t high, std::int64_t& out,
                      std::string& reason) {
  std::int64_t value = 0;
  const int rc = parseExactLong(text, 10, value);
  // In [0, 10], "12x" stops here as not an integer, while "12" goes on to be refused as out of
  // range.
  if (rc == EINVAL) {
    reason = "not an integer in [" + std::to_string(low) + ", " + std::to_string(high) + "]";
    return false;
  }
  // An overflow holds the nearest bound of int64, which may lie in the range.
  if (rc == ERANGE || value < low || value > high) {
    reason = wholeRangeText(true, true, low, high);
    return false;
  }
  out = value;
  return true;
}

bool readRealInRange(const char* text, double low, double high, double& out, std::string& reason) {
  double value = 0;
  int rc = parseExactDouble(text, value);
  if (rc == EINVAL) {
    reason = "not a number in [" + printedReal(low) + ", " + printedReal(high) + "]";
    return false;
  }
  // ERANGE covers overflow and underflow, and only the magnitude tells them apart. A cleared
  // underflow still faces the bounds: 1e-400 is refused in [1, 5].
  if (rc == ERANGE && std::fabs(value) < DBL_MIN) rc = 0;
  // NaN would pass both comparisons, so it has to be turned away as EINVAL above.
  if (rc == ERANGE || value < low || value > high) {
    reason = realRangeText(true, true, low, high);
    return false;
  }
  out = value;
  return true;
}

std::string refusedValueMessage(const std::string& who, const std::string& option, const char* text,
                                const std::string& reason) {
  // The caller's texts go in as arguments, never as the format, so a % in them is printed as it
  // stands.
  if (reason.empty())
    return formatErrorMessage("%s: Invalid %s value %s", who.c_str(), option.c_str(), text);
  return formatErrorMessage("%s: %s val %s is %s", who.c_str(), option.c_str(), text, reason.c_str());
}
