// ErrorFormatProbe.cpp: a program linked from static libraries with section
// garbage collection; it prints the error-format catalogue to standard output.
#include <cstdio>

#include "base/errors/ErrorFormatCatalog.h"

const char* usedFormatMessage();

int main() {
  std::printf("%s\n", usedFormatMessage());
  std::printf("%s\n", formatErrorMessage("%s: Probe main format", "main"));
  printErrorFormats(stdout);
  return 0;
}
