// ReadHelp.cpp: help texts of the CRAM options.
#include "readdata/filter/ReadHelp.h"

#include <cstdio>

// Prints the CRAM option help to stderr, with one shared heading and then either the write keys or
// the read key, as the flag selects.
void printCramOptionsHelp(int argc, char** argv, bool forWriting) {
  std::fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n",
               forWriting ? "write" : "read");
  if (forWriting) {
    std::fprintf(stderr, "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n");
    std::fprintf(stderr, "  version:     2.1, 3.0 (default: 3.0)\n");
  } else {
    std::fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
  }
}
