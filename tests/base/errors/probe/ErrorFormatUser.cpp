// ErrorFormatUser.cpp: an object of a static library that uses error formats,
// linked into the probe only because the probe calls usedFormatMessage().
#include "base/errors/ErrorFormatCatalog.h"

const char* usedFormatMessage() { return formatErrorMessage("Probe: used format %s\n", "x"); }

// Nothing calls this: section garbage collection drops its code, yet its format
// stays registered with the rest of this object.
const char* unusedFormatMessage() {
  return formatErrorMessage("Probe: format of an unused function %d\n", 1);
}
