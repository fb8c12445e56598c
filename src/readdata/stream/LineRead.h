// LineRead.h: one whole text line of any length from a stream.
#pragma once
#include <string>

#include "readdata/stream/IOHandle.h"

// Reads the line at the read position of `in` into `line`, its newline
// included (a last line without one comes without it). 1; 0 at the end of
// the stream; -1 on a read error.
inline int readWholeLine(IOHandle& in, std::string& line) {
  line.clear();
  char buf[16384];
  while (true) {
    const ssize_t n = in.read_until(buf, sizeof buf, '\n');
    if (n < 0) return -1;
    if (n == 0) return line.empty() ? 0 : 1;
    line.append(buf, static_cast<std::size_t>(n));
    if (buf[n - 1] == '\n') return 1;
  }
}
