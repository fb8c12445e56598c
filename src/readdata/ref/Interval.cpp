// Interval.cpp: region-string parsing and the name rule of interval merging.
#include "readdata/ref/Interval.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits at *p into `value`; false when it does not fit in
// 32 bits. The caller has checked that *p is a digit.
bool readDecimal(const char*& p, std::uint32_t& value) {
  std::uint64_t v = 0;
  for (; isDigit(*p); ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > kIntervalToEnd) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

bool parseRegion(Interval& out, char* text) {
  char* colon = std::strrchr(text, ':');
  if (colon == nullptr) {
    out = {text, 0, kIntervalToEnd};
    return true;
  }
  // Unmapped reads have no positions: any position part of "NO_COOR" is ignored.
  std::size_t nameLen = static_cast<std::size_t>(colon - text);
  if (nameLen == 0 || (nameLen == 7 && std::memcmp(text, "NO_COOR", 7) == 0)) {
    *colon = '\0';
    out = {text, 0, kIntervalToEnd};
    return true;
  }

  // The position part reads like "<number><one char><number>", white space allowed
  // before each number. Signs are refused: a negative position would wrap.
  const char* p = colon + 1;
  while (isSpace(*p)) ++p;
  std::uint32_t start = 0;
  std::uint32_t end = kIntervalToEnd;
  if (*p != '\0') {  // "chr1:" is the whole contig, like "chr1"
    std::uint32_t first = 0;
    if (!isDigit(*p) || !readDecimal(p, first) || first == 0) return false;
    start = first - 1;
    if (*p == '\0') {
      end = first;  // "chr1:pos" is one base
    } else {
      char sep = *p++;
      if (sep != '-' && sep != '+') return false;
      while (isSpace(*p)) ++p;
      if (*p == '+' || *p == '-') return false;
      if (isDigit(*p)) {
        std::uint32_t second = 0;
        if (!readDecimal(p, second)) return false;
        // A length that runs past 2^32 wraps below start and is refused below.
        end = sep == '-' ? second : start + second;
      }
      // Without a second number ("chr1:100-") the range runs to the contig's end.
      // Nothing may follow: "2000x" or "1e400" must not read as their digits.
      if (*p != '\0') return false;
    }
  }
  if (end < start) return false;
  *colon = '\0';
  out = {text, start, end};
  return true;
}

bool parseRegionList(char* text, std::vector<Interval>& out) {
  char* piece = text;
  while (piece != nullptr) {
    char* comma = std::strchr(piece, ',');
    if (comma != nullptr) *comma = '\0';
    Interval iv;
    if (!parseRegion(iv, piece)) {
      std::fprintf(stderr, "Failed to parse interval string %s\n", piece);
      return false;
    }
    if (iv.contig[0] != '\0') out.push_back(iv);
    piece = comma != nullptr ? comma + 1 : nullptr;
  }
  return true;
}

void NamedInterval::appendName(const NamedInterval& other) {
  if (other.name.empty()) return;
  if (name.empty()) {
    name = other.name;
  } else {
    name += '|';
    name += other.name;
  }
}
