// LineInput.h: whole text lines from a stream, for the VCF readers of this
// folder (folder-private).
#pragma once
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

}  // namespace vcfline
