// FastaIndex.cpp: loading a .fai index.
#include "readdata/ref/FastaIndex.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "base/text/UrlText.h"
#include "readdata/stream/IOHandle.h"

namespace {

constexpr std::size_t kMaxLine = 4095;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// name TAB length offset basesPerLine bytesPerLine, the numbers separated by
// white space. False, for the caller's "malformed" message, when the tab or a
// number is missing; a field that is there but wrong (not a whole decimal
// number, out of its range, a sixth field, an empty name, a control byte)
// throws std::runtime_error naming `place` and the value, as it would
// otherwise read as another value: "-1" wrapped to a huge width, "61x" as 61.
bool parseLine(std::string_view line, std::string& name, FastaIndexEntry& e, const std::string& place) {
  // A CRLF line end is white space to the numbers.
  std::string_view body = line;
  while (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  requirePlainLine(body, place);
  const std::size_t tab = body.find('\t');
  if (tab == std::string_view::npos) return false;
  // The name ends at its first space (a control byte was refused above).
  std::size_t nameEnd = 0;
  while (nameEnd < tab && body[nameEnd] != ' ') ++nameEnd;
  if (nameEnd == 0)
    throw std::runtime_error(place + ": a sequence without a name (SAM and VCF headers need one)");
  name.assign(body.substr(0, nameEnd));
  std::string_view fields[5];
  std::size_t count = 0;
  for (std::size_t at = tab + 1; at < body.size();) {
    if (isBlank(body[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < body.size() && !isBlank(body[end])) ++end;
    if (count == 4)
      throw std::runtime_error(place + ": a sixth field " + quotedField(body.substr(at, end - at)) +
                               " (a FASTA index line holds a name and four numbers)");
    fields[count++] = body.substr(at, end - at);
    at = end;
  }
  if (count < 4) return false;
  constexpr std::int64_t kMax32 = UINT32_MAX;
  e.length = static_cast<std::uint32_t>(fieldInteger(fields[0], 0, kMax32, place, "the length"));
  e.offset = static_cast<std::uint64_t>(fieldInteger(fields[1], 0, INT64_MAX, place, "the offset"));
  e.basesPerLine = static_cast<std::uint32_t>(fieldInteger(fields[2], 0, kMax32, place, "the bases per line"));
  e.bytesPerLine = static_cast<std::uint32_t>(fieldInteger(fields[3], 0, kMax32, place, "the bytes per line"));
  return true;
}

}  // namespace

int FastaIndex::load(const std::string& indexPath) {
  std::unique_ptr<IOHandle> in = openIOHandle(indexPath.c_str(), "r");
  if (!in) {
    std::fprintf(stderr, lookupErrorFormat("Failed to open FASTA index file %s: %s\n"),
                 maskUrlSecrets(indexPath).c_str(), openFailureText(indexPath).c_str());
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
    bool parsed = false;
    if (!tooLong) {
      try {
        parsed = parseLine(std::string_view(line, newline ? length - 1 : length), name, e,
                           indexPath + " line " + std::to_string(lineNo));
      } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "Error: %s\n", maskUrlSecrets(error.what()).c_str());
        return -1;
      }
    }
    if (!parsed) {
      std::fprintf(stderr, lookupErrorFormat("FASTA: Malformed index entry at line %d\n"), lineNo);
      return -1;
    }
    // A sequence of more than one line has a line end after each line's bases.
    if (e.length > 0 && (e.basesPerLine == 0 || e.bytesPerLine < e.basesPerLine ||
                         (e.length > e.basesPerLine && e.bytesPerLine == e.basesPerLine))) {
      std::fprintf(stderr,
                   lookupErrorFormat("FASTA: Invalid line widths in index entry at line %d of %s\n"),
                   lineNo, maskUrlSecrets(indexPath).c_str());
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
