// RuntimeLibrary.h: shared libraries opened by soname when a run first needs
// them, so that runs without that need start without loading them.
#pragma once

// Opens `soname` with its symbols kept local: they serve only the pointers
// bound from it. Throws std::runtime_error "the <what> library <soname> cannot
// be loaded: <reason>".
void* openRuntimeLibrary(const char* what, const char* soname);

// The address of `name` in a library `openRuntimeLibrary` opened. Throws
// std::runtime_error "the <what> library <soname> has no <name>".
void* runtimeSymbol(void* handle, const char* what, const char* soname, const char* name);

// Defines the C function `name` (hidden: the program's own calls bind to it)
// that looks its target up once, a thread-safe local static, through the
// including file's bindSymbol(library, "name"), and forwards to it. A
// trailing argument such as `noexcept` repeats what the library's header
// declares.
#define KESTROVA_BOUND(library, ret, name, params, args, ...)                                  \
  extern "C" __attribute__((visibility("hidden"))) ret name params __VA_ARGS__ {                \
    static const auto target = reinterpret_cast<decltype(&name)>(bindSymbol(library, #name)); \
    return target args;                                                                         \
  }
