// RawData.cpp: the raw-text grammar and the four combiner kinds.
#include "algo/annotator/RawData.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/http/HTTPText.h"

namespace {

// Fields between separators; a trailing separator makes one more, empty,
// field; an empty text has none.
std::vector<std::string> cut(const std::string& text, char sep) {
  return text.empty() ? std::vector<std::string>{} : splitByChar(text, sep);
}

// A whole token as a number; an empty token reads as 0. Integers take the
// base from their prefix ("0x" hexadecimal, "0" octal).
bool parseToken(const std::string& token, std::int64_t& out) {
  if (token.empty()) {
    out = 0;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  // Base 0 means a leading zero matters: "10" reads as 10, "010" as 8 and "0x10" as 16.
  long long v = std::strtoll(token.c_str(), &end, 0);
  // Left-over characters ("12x") and values outside 64 bits are rejected, and `out` is then not
  // written.
  if (*end != '\0' || errno == ERANGE) return false;
  out = v;
  return true;
}

bool parseToken(const std::string& token, double& out) {
  if (token.empty()) {
    out = 0;
    return true;
  }
  char* end = nullptr;
  out = std::strtod(token.c_str(), &end);
  return *end == '\0';
}

// A plain number filling the whole text; also updates the digits-only flag.
bool readPlain(const char* text, std::size_t len, double& value, std::int32_t& isInt) {
  std::string s(text, len);
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  // Comparing with the end of the string, not with a zero byte, also rejects a text with a zero
  // byte inside it. An empty text passes as 0 and leaves the flag as it was.
  if (end != s.c_str() + s.size()) return false;
  // Once 0, the flag stays 0 until reset. A sign, point or exponent clears it, so "-3" and "2.0"
  // both lead to decimal output.
  if (isInt != 0) {
    for (std::size_t i = s.size(); i-- > 0;) {
      if (s[i] < '0' || s[i] > '9') {
        isInt = 0;
        break;
      }
      isInt = 1;
    }
  }
  return true;
}

// A whole number as "%.0f" of its integer part: no 64-bit cast to overflow.
std::string integerText(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.0f", std::trunc(v));
  return buf;
}

std::string decimalText(double v) {
  // The largest double has 309 digits before the point, so the buffer holds any value with its
  // sign and decimals.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string numberText(std::int64_t v) { return std::to_string(v); }
std::string numberText(double v) { return decimalText(v); }

}  // namespace

Annotator::RawData::~RawData() = default;

void SumRawData::reset() {
  isInt = -1;
  total = 0;
}

bool SumRawData::accumulate(const std::vector<std::int32_t>&, const char* text, std::size_t len) {
  double v;
  std::int32_t flag = isInt;
  // The total and the flag change only after the whole text has parsed, so a rejected text leaves
  // the sum as it was.
  if (!readPlain(text, len, v, flag)) return false;
  isInt = flag;
  total += v;
  return true;
}

bool SumRawData::format(std::string& key, std::string& value) const {
  // The flag is tested instead of the total because a sum of 0 is a real result: the text "0" must
  // still be written.
  if (isInt == -1) return false;
  key = key_;
  // "5" and "7" give "12", while "5" and "1.5" give "6.500".
  value = isInt == 1 ? integerText(total) : decimalText(total);
  return true;
}

void MedianRawData::reset() {
  isInt = -1;
  values.clear();
}

bool MedianRawData::accumulate(const std::vector<std::int32_t>&, const char* text,
                               std::size_t len) {
  double v;
  std::int32_t flag = isInt;
  if (!readPlain(text, len, v, flag)) return false;
  isInt = flag;
  values.push_back(v);
  return true;
}

bool MedianRawData::format(std::string& key, std::string& value) const {
  if (values.empty()) return false;
  // Sorting a copy keeps this method const and leaves the list in arrival order, so more records
  // can be added afterwards.
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // With 3, 5, 8, 9 the index is 4 / 2 = 2, which picks 8; the two middle values are not averaged.
  double m = sorted[sorted.size() / 2];
  key = key_;
  value = isInt != 0 ? integerText(m) : decimalText(m);
  return true;
}

template <class T>
bool ASSumRawData<T>::accumulate(const std::vector<std::int32_t>& alleleMap, const char* text,
                                 std::size_t len) {
  std::vector<std::string> fields = cut(std::string(text, len), '|');
  for (std::size_t i = 0; i < alleleMap.size(); ++i) {
    // i is the allele's place in the combined record and j its place in this text. With dim 2, map
    // {0, 2} and text "12,10|3,4|0,1", the values become 12, 10, 0, 1 and the middle field is
    // ignored.
    std::int32_t j = alleleMap[i];
    if (j == -1) continue;
    if (j < 0 || static_cast<std::size_t>(j) >= fields.size()) return false;
    // Space is made only once an allele is found in some record, so if every map entry was -1 the
    // list stays empty and format returns false. Alleles missing from a record keep their zeros.
    if (values.empty()) values.assign(static_cast<std::size_t>(dim) * alleleMap.size(), T());
    std::vector<std::string> tokens = cut(fields[j], ',');
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      T v;
      if (k >= static_cast<std::size_t>(dim) || !parseToken(tokens[k], v)) return false;
      values[i * dim + k] += v;
    }
    // Too many numbers fail inside the loop, too few fail here. An empty field has no tokens, so
    // it is rejected for any dim above 0.
    if (tokens.size() < static_cast<std::size_t>(dim)) return false;
  }
  return true;
}

template <class T>
bool ASSumRawData<T>::format(std::string& key, std::string& value) const {
  if (values.empty()) return false;
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A multiple of dim starts a new allele: with dim 2, a comma precedes number 1 and a bar
    // precedes number 2.
    if (i > 0) out += i % dim == 0 ? '|' : ',';
    out += numberText(values[i]);
  }
  key = key_;
  value = out;
  return true;
}

template <class K, class V>
bool ASKVRawData<K, V>::accumulate(const std::vector<std::int32_t>& alleleMap, const char* text,
                                   std::size_t len) {
  std::vector<std::string> fields = cut(std::string(text, len), '|');
  if (alleleMap.empty()) return true;
  for (std::size_t i = 0; i < alleleMap.size(); ++i) {
    std::int32_t j = alleleMap[i];
    if (j == -1) continue;
    if (j < 0 || static_cast<std::size_t>(j) >= fields.size()) return false;
    // This happens even if the allele's field is empty, so format then succeeds with an empty
    // histogram for it.
    if (maps.size() < alleleMap.size()) maps.resize(alleleMap.size());
    std::vector<std::string> tokens = cut(fields[j], ',');
    for (std::size_t t = 0; t + 1 < tokens.size(); t += 2) {
      std::int64_t v, c;
      if (!parseToken(tokens[t], v) || !parseToken(tokens[t + 1], c)) return false;
      // Equal values merge their counts, within a text and across records: "20,4" followed by
      // "20,1,30,2" gives "20,5,30,2".
      maps[i][static_cast<K>(v)] += static_cast<V>(c);
    }
    if (tokens.size() % 2 != 0) return false;  // a value without its count
  }
  return true;
}

template <class K, class V>
bool ASKVRawData<K, V>::format(std::string& key, std::string& value) const {
  if (maps.empty()) return false;
  std::string out;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (i > 0) out += '|';
    bool first = true;
    // The map iterates in ascending value order, so the text does not depend on the order of the
    // records. Pairs with a zero count are skipped, which is why `first`, not a position, decides
    // on the comma.
    for (const auto& [v, c] : maps[i]) {
      if (c == 0) continue;
      if (!first) out += ',';
      first = false;
      out += std::to_string(v) + "," + std::to_string(c);
    }
  }
  key = key_;
  value = out;
  return true;
}

// The member templates are defined in this file, so other files can link only against the types
// instantiated here; a new element type needs its own line.
template class ASSumRawData<std::int64_t>;
template class ASSumRawData<double>;
template class ASKVRawData<std::int64_t, std::int64_t>;

std::unique_ptr<Annotator::RawData> newMedianRawData(const std::string& key) {
  return std::make_unique<MedianRawData>(key);
}
