// RuntimeLibrary.cpp: opening libraries by soname and binding their symbols.
#include "base/libraries/RuntimeLibrary.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

// Wraps the dynamic loader so that failures become exceptions: a library is opened first, then its
// handle serves the symbol lookups.
void* openRuntimeLibrary(const char* what, const char* soname) {
  // RTLD_NOW resolves the library's undefined functions here, so a broken install fails with a
  // reason, not during a later call.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw std::runtime_error(std::string("the ") + what + " library " + soname + " cannot be loaded: " +
                             (reason != nullptr ? reason : "unknown reason"));
  }
  return handle;
}

void* runtimeSymbol(void* handle, const char* what, const char* soname, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr)
    throw std::runtime_error(std::string("the ") + what + " library " + soname + " has no " + name);
  return symbol;
}
