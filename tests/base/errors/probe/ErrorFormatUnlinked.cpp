// ErrorFormatUnlinked.cpp: an object of the probe's static library that nothing
// refers to, so the linker leaves it and its format out.
#include "base/errors/ErrorFormatCatalog.h"

const char* unlinkedFormatMessage() { return lookupErrorFormat("Probe: never linked\n"); }
