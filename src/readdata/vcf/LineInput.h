// LineInput.h: whole text lines from a stream, and the END key of a line's
// INFO, for the VCF readers of this folder (folder-private).
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

#include "readdata/stream/IOHandle.h"
#include "readdata/stream/LineRead.h"

namespace vcfline {

// Reads one whole line of any length into `line` (readWholeLine).
inline int read(IOHandle* stream, std::string& line) { return readWholeLine(*stream, line); }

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
