// TextParsers.h: number and boolean parsers that report by result code, and
// splitters that cut text at a separator string into fields or key/value pairs.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Result codes of the parsers. They never throw.
//   0   success;
//   22  (EINVAL) no number could be read: the output is left unchanged, except
//       parseLong, parseDouble and parseDoubleInRange, which store 0;
//   34  (ERANGE) out of range: the output holds the nearest bound.
// Integer texts take the base from their prefix after any signs and blanks:
// "0x" hexadecimal, "0" octal, else decimal. Characters after the number are not
// looked at ("12abc" gives 12, "1.5" gives 1, "09" gives 0).

// "true" or "false" in any case.
int parseBool(const char* text, bool& out);
int parseInt(const char* text, std::int32_t& out);
int parseIntInRange(const char* text, std::int32_t low, std::int32_t high, std::int32_t& out);
// A negative text wraps around and lands above the range: 4294967295 and 34.
int parseUInt(const char* text, std::uint32_t& out);
int parseLong(const char* text, std::int64_t& out);
// As parseLong, always in base 10 ("010" is ten, "0x10" is 0): for values
// that their format defines as decimal.
int parseDecimalLong(const char* text, std::int64_t& out);
// Infinities are clamped to +-DBL_MAX; an underflow to zero gives 0.0 and 34.
// "nan" is accepted as NaN.
int parseDouble(const char* text, double& out);
// As parseDouble within [low, high]; NaN is not in any range: 22 and 0.0.
int parseDoubleInRange(const char* text, double low, double high, double& out);

// Option values: the text must be one number and nothing else (no blank before
// it, no character after it), else 22 with `out` unchanged. Out of the type's
// range is 34 with `out` holding the nearest bound, as above.
// `base` 10 reads decimal only; 0 takes the base from the prefix as parseLong does.
int parseExactLong(const char* text, int base, std::int64_t& out);
// NaN is 22 and leaves `out` alone: no option means anything by it. Infinities
// and overflows give 34 with +-DBL_MAX; an underflow gives 34 with what strtod
// made of it (zero or a subnormal).
int parseExactDouble(const char* text, double& out);

// Splitters. Empty fields between separators count, a trailing empty field is
// dropped, and an empty text gives no field: ",a,,b," split at "," gives "", "a",
// "", "b". The separator must not be empty (std::invalid_argument).

// Writes a NUL over the first character of each separator and appends a pointer
// to each field of `text`.
void splitInPlace(char* text, const char* separator, std::vector<char*>& fields);
void splitString(const char* text, const char* separator, std::vector<std::string>& fields);
// `key` is the text before the first separator and `value` the rest; without a
// separator, `key` is the whole text and `value` is empty.
void splitFirst(const char* text, const char* separator, std::string& key, std::string& value);
// Splits into items at `itemSeparator`, then each item with splitFirst at
// `keySeparator`; pairs are appended in text order.
void parseKeyValueList(const char* text, const char* itemSeparator, const char* keySeparator,
                       std::vector<std::pair<std::string, std::string>>& pairs);
// As parseKeyValueList; a later item replaces the value of an earlier equal key.
void parseKeyValueMap(const char* text, const char* itemSeparator, const char* keySeparator,
                      std::map<std::string, std::string>& map);
