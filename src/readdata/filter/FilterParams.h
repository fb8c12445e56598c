// FilterParams.h: reading the "key=value,..." params of the read filters that
// take one value per key. Private to the filter folder.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using FilterParamList = std::vector<std::pair<std::string, std::string>>;

// Splits `text` at "," into key/value pairs, returned in key order (the order
// in which the filters have always applied and reported them). A piece without "="
// (which must not read as a value of 0) and a key given again (whose earlier
// value would be lost) are reported on stderr, each message beginning with
// `filter`, and make the result false; the other pairs are returned.
bool splitFilterParams(const std::string& filter, const char* text, FilterParamList& params);

// The value of `key` as one decimal whole number, or one real number, in
// [low, high]. A refused value is reported on stderr naming the filter, the
// key, the value and the range; the result is then false and `out` unchanged.
bool readFilterWhole(const std::string& filter, const std::string& key, const std::string& value,
                     std::int64_t low, std::int64_t high, std::int64_t& out);
bool readFilterReal(const std::string& filter, const std::string& key, const std::string& value, double low,
                    double high, double& out);
