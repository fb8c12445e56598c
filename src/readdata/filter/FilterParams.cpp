// FilterParams.cpp: the params splitter and the checked numbers of the read filters.
#include "readdata/filter/FilterParams.h"

#include <algorithm>
#include <cstdio>

#include "base/errors/ValueRange.h"
#include "base/text/TextParsers.h"

// Splits comma-separated key=value text into params and reports each bad piece on stderr. A bad
// piece is skipped rather than ending the loop, so one call reports them all, and on false params
// still holds the accepted pieces. Entries already in params are kept and count as earlier keys.
bool splitFilterParams(const std::string& filter, const char* text, FilterParamList& params) {
  std::vector<std::string> pieces;
  splitString(text, ",", pieces);
  bool ok = true;
  for (const std::string& piece : pieces) {
    // Only the first '=' separates: "a=b=c" gives key "a" and value "b=c", and "a=" passes with an
    // empty value.
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "%s: Missing value of %s, key=value expected\n", filter.c_str(), piece.c_str());
      ok = false;
      continue;
    }
    std::string key = piece.substr(0, equals);
    bool again = false;
    for (const auto& [earlier, value] : params) again = again || earlier == key;
    if (again) {
      std::fprintf(stderr, "%s: Option %s given more than once\n", filter.c_str(), key.c_str());
      ok = false;
      continue;
    }
    params.emplace_back(std::move(key), piece.substr(equals + 1));
  }
  // The result follows sorted order, not the order of the text, even when a piece was refused.
  std::sort(params.begin(), params.end());
  return ok;
}

// The range check yields the reason for a refusal, which is printed with filter, key and value;
// the caller decides whether to stop.
bool readFilterWhole(const std::string& filter, const std::string& key, const std::string& value,
                     std::int64_t low, std::int64_t high, std::int64_t& out) {
  std::string reason;
  if (readWholeInRange(value.c_str(), low, high, out, reason)) return true;
  std::fprintf(stderr, "%s\n", refusedValueMessage(filter, key, value.c_str(), reason).c_str());
  return false;
}

bool readFilterReal(const std::string& filter, const std::string& key, const std::string& value, double low,
                    double high, double& out) {
  std::string reason;
  if (readRealInRange(value.c_str(), low, high, out, reason)) return true;
  std::fprintf(stderr, "%s\n", refusedValueMessage(filter, key, value.c_str(), reason).c_str());
  return false;
}
