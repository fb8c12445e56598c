// CramOptions.cpp: the CRAM option vocabulary and the domain of each value.
#include "readdata/bam/CramOptions.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/errors/ValueRange.h"
#include "base/text/TextParsers.h"
#include "readdata/filter/ReadHelp.h"

namespace {

// Selects the test checkValue applies: a whole number within low and high, a fixed word list, or
// none for kText.
enum class Domain { kWhole, kVersion, kCompressor, kText };

// `read` and `write` say which of the two option sets accepts the key; a key may belong to both.
struct CramKey {
  const char* name;
  bool read, write;
  Domain domain;
  std::int64_t low, high;  // kWhole
};

// Switches are 0 or 1; multi_ref_per_slice adds -1, "decide per container";
// a slice or container without room for a record could never be filled.
constexpr std::int64_t kIntMax = INT32_MAX;
const CramKey kKeys[] = {
    {"verbose", true, true, Domain::kWhole, 0, kIntMax},
    {"decode_md", true, false, Domain::kWhole, 0, 1},
    {"ignore_md5", true, false, Domain::kWhole, 0, 1},
    {"ignore_crc32", true, false, Domain::kWhole, 0, 1},
    {"prefix", false, true, Domain::kText, 0, 0},
    {"reads_per_slice", false, true, Domain::kWhole, 1, kIntMax},
    {"slices_per_container", false, true, Domain::kWhole, 1, kIntMax},
    {"bases_per_container", false, true, Domain::kWhole, 1, INT64_MAX},
    {"embed_ref", false, true, Domain::kWhole, 0, 1},
    {"no_ref", false, true, Domain::kWhole, 0, 1},
    {"compressor", false, true, Domain::kCompressor, 0, 0},
    {"version", false, true, Domain::kVersion, 0, 0},
    {"multi_ref_per_slice", false, true, Domain::kWhole, -1, 1},
    {"compression_level", false, true, Domain::kWhole, 0, 9},
};

const char* setName(bool forWriting) { return forWriting ? "cram_write_options" : "cram_read_options"; }

// A key of the other direction counts as unknown: decode_md is found for reading but gives null
// for writing.
const CramKey* findKey(const std::string& key, bool forWriting) {
  for (const CramKey& k : kKeys)
    if (key == k.name && (forWriting ? k.write : k.read)) return &k;
  return nullptr;
}

bool isOneOf(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (word == w) return true;
  return false;
}

void checkValue(const CramKey& key, const std::string& value, bool forWriting) {
  const char* set = setName(forWriting);
  std::string reason;
  switch (key.domain) {
    case Domain::kWhole: {
      std::int64_t number = 0;
      // The parsed number serves only this range test; the option map keeps the value as text.
      if (!readWholeInRange(value.c_str(), key.low, key.high, number, reason))
        throw std::invalid_argument(refusedValueMessage(set, key.name, value.c_str(), reason));
      return;
    }
    case Domain::kVersion:
      // What the writers can produce.
      if (!isOneOf(value, {"2.0", "2.1", "3.0"}))
        throw std::invalid_argument(refusedValueMessage(set, key.name, value.c_str(), "not one of 2.0, 2.1, 3.0"));
      return;
    case Domain::kCompressor: {
      std::vector<std::string> parts;
      splitString(value.c_str(), "+", parts);
      // A trailing "+" must leave an empty part, so that "gzip+" is refused by the word list
      // below.
      if (!value.empty() && value.back() == '+') parts.emplace_back();
      // An empty value becomes one empty part; with no parts the loop would check nothing and
      // accept it.
      if (parts.empty()) parts.emplace_back();
      for (const std::string& part : parts)
        if (!isOneOf(part, {"gzip", "bzip2", "lzma", "rans"}))
          throw std::invalid_argument(
              refusedValueMessage(set, key.name, value.c_str(), "not gzip, bzip2, lzma or rans joined by \"+\""));
      return;
    }
    case Domain::kText:
      return;
  }
}

// Prints the help for the chosen direction before throwing, so the caller needs only the joined
// key names.
[[noreturn]] void refuseUnknown(const std::string& keys, bool forWriting) {
  printCramOptionsHelp(0, nullptr, forWriting);
  throw std::invalid_argument(formatErrorMessage("%s: Unknown option keys: %s", setName(forWriting), keys.c_str()));
}

}  // namespace

// Works in two passes: unknown keys are gathered first so that one error names them together, and
// values are checked only once every key is known. The key bam_compression is let through by the
// first pass and has no table row, so its value is not checked here.
void checkCramOptions(const CramOptionMap& options, bool forWriting) {
  std::string unknown;
  for (const auto& [key, value] : options)
    if (key != "bam_compression" && !findKey(key, forWriting)) unknown += (unknown.empty() ? "" : ", ") + key;
  if (!unknown.empty()) refuseUnknown(unknown, forWriting);
  for (const auto& [key, value] : options)
    if (const CramKey* k = findKey(key, forWriting)) checkValue(*k, value, forWriting);
}

// Parses "key=value,key=value" into a separate map, checks that, and only then copies it into
// `options`; a refused text therefore leaves `options` as it was.
void addCramOptions(const char* text, bool forWriting, CramOptionMap& options) {
  const char* set = setName(forWriting);
  std::vector<std::string> pieces;
  splitString(text, ",", pieces);
  if (pieces.empty())
    throw std::invalid_argument(formatErrorMessage("%s: Empty value, key=value pairs expected", set));
  CramOptionMap added;
  for (const std::string& piece : pieces) {
    // Only the first "=" separates, so "prefix=a=b" gives the value "a=b".
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos)
      throw std::invalid_argument(formatErrorMessage("%s: Missing value of %s, key=value expected", set, piece.c_str()));
    std::string key = piece.substr(0, equals);
    // A key may appear once in this text and must not already be in `options`. Only
    // bam_compression may replace a value set earlier, and it too is refused when repeated within
    // one text.
    if (added.count(key) || (key != "bam_compression" && options.count(key)))
      throw std::invalid_argument(formatErrorMessage("%s: Option %s given more than once", set, key.c_str()));
    added.emplace(std::move(key), piece.substr(equals + 1));
  }
  checkCramOptions(added, forWriting);
  // Assignment rather than insertion, so that a later bam_compression overwrites the earlier one.
  for (auto& [key, value] : added) options[key] = value;
}
