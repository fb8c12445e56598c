// ReadHelp.cpp: help texts of the aligned-read options.
#include "readdata/ReadHelp.h"

#include <cstdio>

#include "readdata/ReadFilter.h"

void printReadFilterHelp(int argc, char** argv) {
  const ReadFilterRegistry& registry = ReadFilterRegistry::instance();
  if (argc <= 1) {
    std::fprintf(stderr, "Available read filters:\n");
    for (const auto& [name, builder] : registry.builders())
      std::fprintf(stderr, "  %s\n", name.c_str());
    return;
  }
  for (int i = 1; i < argc; ++i)
    if (!registry.find(argv[i]))
      std::fprintf(stderr, "Unknown ReadFilter name %s\n", argv[i]);
    else
      std::fprintf(stderr, "%s\n", argv[i]);
}

void printReadFlagMaskHelp(int argc, char** argv) {
  // Flag masks come with the read filters; until then say so rather than
  // describe a syntax nothing accepts.
  std::fprintf(stderr, "read flag masks are not supported by this build\n");
}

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
