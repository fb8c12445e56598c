// LineInput.h: whole text lines from a stream, and the END key of a line's
// INFO, for the VCF readers of this folder (folder-private).
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

#include "readdata/stream/IOHandle.h"

namespace vcfline {

// Reads one whole line of any length into `line`, its newline included (a
// last line without one comes without it). 1; 0 at the end of the stream;
// -1 on a read error.
inline int read(IOHandle* stream, std::string& line) {
  line.clear();
  char buf[16384];
  while (true) {
    ssize_t n = stream->read_until(buf, sizeof buf, '\n');
    if (n < 0) return -1;
    if (n == 0) return line.empty() ? 0 : 1;
    line.append(buf, static_cast<std::size_t>(n));
    if (buf[n - 1] == '\n') return 1;
  }
}

// The text [value, valueEnd) of the first "END=" key of the INFO text `info`
// (`n` bytes); false when it has none.
inline bool infoEndText(const char* info, std::size_t n, const char*& value, const char*& valueEnd) {
  for (std::size_t at = 0; at < n;) {
    const void* semicolon = std::memchr(info + at, ';', n - at);
    const std::size_t stop = semicolon ? static_cast<std::size_t>(static_cast<const char*>(semicolon) - info) : n;
    if (stop - at >= 4 && std::memcmp(info + at, "END=", 4) == 0) {
      value = info + at + 4;
      valueEnd = info + stop;
      return true;
    }
    if (!semicolon) break;
    at = stop + 1;
  }
  return false;
}

// The value of the first "END=" key of the INFO text `info` (`n` bytes, and
// no digit right after them); false when it has none.
inline bool infoEnd(const char* info, std::size_t n, long& end) {
  const char *value, *valueEnd;
  if (!infoEndText(info, n, value, valueEnd)) return false;
  end = std::strtol(value, nullptr, 10);
  return true;
}

}  // namespace vcfline
