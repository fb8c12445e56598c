// FastaIndex.cpp: loading a .fai index.
#include "readdata/ref/FastaIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/ErrorFormatCatalog.h"
#include "base/http/UrlText.h"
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
    const int why = errno;
    std::fprintf(stderr, lookupErrorFormat("Failed to open FASTA index file %s: %s\n"),
                 maskUrlSecrets(indexPath).c_str(), std::strerror(why));
    return -1;
  }
  // Parsed a buffer at a time, which is reused: a whole index of a draft
  // assembly is megabytes, and fresh memory costs a page fault per page.
  // The lists are reserved once, for the lines the file holds at the length
  // of those in its first piece.
  const std::int64_t size = in->size();
  std::string buffer(kMaxLine + 1 + (1 << 16), '\0');
  std::size_t begin = 0, held = 0;  // the bytes not parsed yet: [begin, begin + held)
  bool atEnd = false;
  std::string name;
  for (int lineNo = 1;; ++lineNo) {
    char* newline = static_cast<char*>(std::memchr(buffer.data() + begin, '\n', held));
    while (!newline && !atEnd && held <= kMaxLine) {
      std::memmove(buffer.data(), buffer.data() + begin, held);
      begin = 0;
      const ssize_t n = in->read(buffer.data() + held, buffer.size() - 1 - held);
      if (n < 0) {
        std::fprintf(stderr, lookupErrorFormat("Failed to read FASTA file %s: %s\n"),
                     maskUrlSecrets(indexPath).c_str(), in->error_text());
        return -1;
      }
      atEnd = n == 0;
      newline = static_cast<char*>(std::memchr(buffer.data() + held, '\n', static_cast<std::size_t>(n)));
      if (names_.capacity() == 0 && size > 0 && n > 0) {
        const auto lines = static_cast<std::size_t>(
            std::count(buffer.data() + held, buffer.data() + held + n, '\n') + 1);
        const auto expected = static_cast<std::size_t>(static_cast<double>(size) * lines / static_cast<double>(n) * 1.05) + 16;
        names_.reserve(expected);
        entries_.reserve(expected);
      }
      held += static_cast<std::size_t>(n);
    }
    if (held == 0) break;
    // A line is its bytes up to and with its newline (the last may lack one).
    char* line = buffer.data() + begin;
    const std::size_t length = newline ? static_cast<std::size_t>(newline - line) + 1 : held;
    begin += length;
    held -= length;
    FastaIndexEntry e;
    // No index line is this long.
    const bool tooLong = length > kMaxLine;
    if (!tooLong) line[newline ? length - 1 : length] = '\0';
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
    std::fprintf(stderr, lookupErrorFormat("Failed to close file %s: %s\n"), maskUrlSecrets(indexPath).c_str(),
                 in->error_text());
    return -1;
  }
  contigs_.reserve(names_.size());
  positions_.reserve(names_.size());
  for (std::size_t k = 0; k < names_.size(); ++k) {
    contigs_.push_back({names_[k].c_str(), 0, entries_[k].length});
    if (positions_.enter(k) != static_cast<std::int32_t>(k)) {
      // Every line holds one entry, so the entry's place gives its line.
      std::fprintf(stderr, lookupErrorFormat("FASTA: Duplicate index entry at line %d\n"), static_cast<int>(k) + 1);
      return -1;
    }
  }
  return 0;
}

const FastaIndexEntry* FastaIndex::find(const char* name) const {
  const std::int32_t k = positions_.find(name);
  return k < 0 ? nullptr : &entries_[static_cast<std::size_t>(k)];
}
