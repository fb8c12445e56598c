// FastaIndex.cpp: loading a .fai index.
#include "readdata/ref/FastaIndex.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "base/ErrorFormatCatalog.h"
#include "readdata/stream/IOHandle.h"

namespace {

constexpr std::size_t kMaxLine = 4095;

// One unsigned decimal field after optional white space. Signs are refused: a
// negative width or offset would wrap into a huge one.
template <typename T>
bool readNumber(const char*& p, T& out) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
  if (*p < '0' || *p > '9') return false;
  T v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    T digit = static_cast<T>(*p - '0');
    if (v > (static_cast<T>(-1) - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

// name TAB length offset basesPerLine bytesPerLine [anything]
bool parseLine(char* line, std::string& name, FastaIndexEntry& e) {
  char* tab = std::strchr(line, '\t');
  if (tab == nullptr) return false;
  // The name ends at its first space or control character.
  const char* end = line;
  while (end < tab && static_cast<unsigned char>(*end) > 0x20 && *end != 0x7f) ++end;
  name.assign(line, static_cast<std::size_t>(end - line));
  const char* p = tab + 1;
  return readNumber(p, e.length) && readNumber(p, e.offset) && readNumber(p, e.basesPerLine) &&
         readNumber(p, e.bytesPerLine);
}

}  // namespace

int FastaIndex::load(const std::string& indexPath) {
  std::unique_ptr<IOHandle> in = openIOHandle(indexPath.c_str(), "r");
  if (!in) {
    std::fprintf(stderr, lookupErrorFormat("Failed to open FASTA index file %s: %s\n"),
                 indexPath.c_str(), std::strerror(errno));
    return -1;
  }
  // Read whole, then parsed: the index of a draft assembly has millions of lines.
  std::string text;
  for (;;) {
    const std::size_t done = text.size();
    text.resize(done + (1 << 20));
    const ssize_t n = in->read(text.data() + done, text.size() - done);
    if (n < 0) {
      std::fprintf(stderr, lookupErrorFormat("Failed to read FASTA file %s: %s\n"),
                   indexPath.c_str(), in->error_text());
      return -1;
    }
    text.resize(done + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  names_.reserve(lines);
  entries_.reserve(lines);
  std::string name;
  std::size_t start = 0;
  for (int lineNo = 1; start < text.size(); ++lineNo) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    // Parsed in place, its newline (if any) then cut off by a NUL.
    char* line = text.data() + start;
    const std::size_t length = end - start;
    start = end;
    FastaIndexEntry e;
    // No index line is this long.
    const bool tooLong = length > kMaxLine;
    if (!tooLong) line[length - (line[length - 1] == '\n' ? 1 : 0)] = '\0';
    if (tooLong || !parseLine(line, name, e)) {
      std::fprintf(stderr, lookupErrorFormat("FASTA: Malformed index entry at line %d\n"), lineNo);
      return -1;
    }
    if (e.length > 0 && (e.basesPerLine == 0 || e.bytesPerLine < e.basesPerLine)) {
      std::fprintf(stderr,
                   lookupErrorFormat("FASTA: Invalid line widths in index entry at line %d of %s\n"),
                   lineNo, indexPath.c_str());
      return -1;
    }
    e.position = static_cast<std::int32_t>(names_.size());
    names_.push_back(name);
    entries_.push_back(e);
  }
  if (in->close() != 0) {
    std::fprintf(stderr, lookupErrorFormat("Failed to close file %s: %s\n"), indexPath.c_str(),
                 in->error_text());
    return -1;
  }
  // Open addressing over the positions, at most half full: one allocation,
  // where a node-based table makes one per name.
  std::size_t slots = 16;
  while (slots < 2 * names_.size()) slots *= 2;
  slots_.assign(slots, -1);
  for (std::size_t k = 0; k < names_.size(); ++k) {
    std::size_t at = std::hash<std::string_view>{}(names_[k]) & (slots - 1);
    for (; slots_[at] >= 0; at = (at + 1) & (slots - 1))
      if (names_[static_cast<std::size_t>(slots_[at])] == names_[k]) {
        // Every line holds one entry, so the entry's place gives its line.
        std::fprintf(stderr, lookupErrorFormat("FASTA: Duplicate index entry at line %d\n"), static_cast<int>(k) + 1);
        return -1;
      }
    slots_[at] = static_cast<std::int32_t>(k);
  }
  return 0;
}

const FastaIndexEntry* FastaIndex::find(const char* name) const {
  if (slots_.empty()) return nullptr;
  const std::string_view key(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(key) & mask; slots_[at] >= 0; at = (at + 1) & mask)
    if (names_[static_cast<std::size_t>(slots_[at])] == key) return &entries_[static_cast<std::size_t>(slots_[at])];
  return nullptr;
}
