// TextParsers.cpp: the parsers wrap strtol/strtoul/strtod and turn their errno
// reports into result codes with clamping.
#include "base/text/TextParsers.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace {

int integerBase(const char* text) {
  const char* p = text;
  while (*p == '+' || *p == '-' || *p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 16;
  if (p[0] == '0') return 8;
  return 10;
}

// Reads a signed integer and clamps it into [low, high]; 22 leaves `out` alone.
template <class T>
int parseSigned(const char* text, long low, long high, T& out) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, integerBase(text));
  if (errno == ERANGE) {
    out = static_cast<T>(value < 0 ? low : high);
    return ERANGE;
  }
  if (end == text) return EINVAL;
  if (value < low || value > high) {
    out = static_cast<T>(value < low ? low : high);
    return ERANGE;
  }
  out = static_cast<T>(value);
  return 0;
}

// Reads a double and clamps it into [low, high]; NaN passes as in range only
// when `nanInRange`, else it gives 22 and 0.0.
int parseDoubleClamped(const char* text, double low, double high, bool nanInRange, double& out) {
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  out = value;
  // An overflow to +inf or an underflow to zero is out of range whatever the
  // bounds say; an overflow to -inf is caught by the low bound.
  bool outOfRange = (errno == ERANGE && value == HUGE_VAL) || (errno != 0 && value == 0.0);
  if (!outOfRange && end == text) return EINVAL;
  // NaN compares false with both bounds and would otherwise pass as in range.
  if (!nanInRange && std::isnan(value)) {
    out = 0.0;
    return EINVAL;
  }
  if (value < low) {
    out = low;
    return ERANGE;
  }
  if (value > high) {
    out = high;
    return ERANGE;
  }
  return outOfRange ? ERANGE : 0;
}

// The text from `text` to `end` is all there is, and starts with no blank.
bool isWholeText(const char* text, const char* end) {
  return end != text && *end == '\0' && !(*text == ' ' || (*text >= '\t' && *text <= '\r'));
}

void requireSeparator(const char* separator) {
  if (!separator || !*separator)
    throw std::invalid_argument("text splitting needs a non-empty separator");
}

// Calls field(begin, length) for each field of `text` as the splitters define them.
// `Char` is char or const char; the callback may overwrite begin[length].
template <class Char, class F>
void forEachField(Char* text, const char* separator, F field) {
  requireSeparator(separator);
  std::size_t sepLen = std::strlen(separator);
  Char* pos = text;
  for (Char* hit; (hit = std::strstr(pos, separator)) != nullptr; pos = hit + sepLen)
    field(pos, static_cast<std::size_t>(hit - pos));
  if (*pos) field(pos, std::strlen(pos));
}

}  // namespace

int parseBool(const char* text, bool& out) {
  if (strcasecmp(text, "true") == 0) {
    out = true;
    return 0;
  }
  if (strcasecmp(text, "false") == 0) {
    out = false;
    return 0;
  }
  return EINVAL;
}

int parseInt(const char* text, std::int32_t& out) {
  return parseSigned(text, INT32_MIN, INT32_MAX, out);
}

int parseIntInRange(const char* text, std::int32_t low, std::int32_t high, std::int32_t& out) {
  return parseSigned(text, low, high, out);
}

int parseUInt(const char* text, std::uint32_t& out) {
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, integerBase(text));
  if (errno == ERANGE) {
    out = UINT32_MAX;
    return ERANGE;
  }
  if (end == text) return EINVAL;
  if (value > UINT32_MAX) {
    out = UINT32_MAX;
    return ERANGE;
  }
  out = static_cast<std::uint32_t>(value);
  return 0;
}

int parseLong(const char* text, std::int64_t& out) {
  errno = 0;
  char* end = nullptr;
  // strtol has already clamped an overflow to the bound on its side.
  out = std::strtol(text, &end, integerBase(text));
  if (errno == ERANGE) return ERANGE;
  if (end == text) return EINVAL;
  return 0;
}

int parseDecimalLong(const char* text, std::int64_t& out) {
  errno = 0;
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  if (errno == ERANGE) return ERANGE;
  if (end == text) return EINVAL;
  return 0;
}

int parseExactLong(const char* text, int base, std::int64_t& out) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, base == 0 ? integerBase(text) : base);
  if (!isWholeText(text, end)) return EINVAL;
  out = value;
  return errno == ERANGE ? ERANGE : 0;
}

int parseExactDouble(const char* text, double& out) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (!isWholeText(text, end) || std::isnan(value)) return EINVAL;
  if (std::isinf(value) || (errno == ERANGE && value == HUGE_VAL)) {
    out = value < 0 ? -DBL_MAX : DBL_MAX;
    return ERANGE;
  }
  out = value;
  return errno == ERANGE ? ERANGE : 0;
}

int parseDoubleInRange(const char* text, double low, double high, double& out) {
  return parseDoubleClamped(text, low, high, false, out);
}

int parseDouble(const char* text, double& out) {
  return parseDoubleClamped(text, -DBL_MAX, DBL_MAX, true, out);
}

void splitInPlace(char* text, const char* separator, std::vector<char*>& fields) {
  forEachField(text, separator, [&](char* begin, std::size_t len) {
    begin[len] = '\0';
    fields.push_back(begin);
  });
}

void splitString(const char* text, const char* separator, std::vector<std::string>& fields) {
  forEachField(text, separator,
               [&](const char* begin, std::size_t len) { fields.emplace_back(begin, len); });
}

void splitFirst(const char* text, const char* separator, std::string& key, std::string& value) {
  requireSeparator(separator);
  const char* hit = std::strstr(text, separator);
  if (!hit) {
    key = text;
    value.clear();
    return;
  }
  key.assign(text, static_cast<std::size_t>(hit - text));
  value = hit + std::strlen(separator);
}

void parseKeyValueList(const char* text, const char* itemSeparator, const char* keySeparator,
                       std::vector<std::pair<std::string, std::string>>& pairs) {
  requireSeparator(keySeparator);
  std::string item, key, value;
  forEachField(text, itemSeparator, [&](const char* begin, std::size_t len) {
    item.assign(begin, len);
    splitFirst(item.c_str(), keySeparator, key, value);
    pairs.emplace_back(key, value);
  });
}

void parseKeyValueMap(const char* text, const char* itemSeparator, const char* keySeparator,
                      std::map<std::string, std::string>& map) {
  std::vector<std::pair<std::string, std::string>> pairs;
  parseKeyValueList(text, itemSeparator, keySeparator, pairs);
  for (auto& [key, value] : pairs) map[key] = std::move(value);
}
