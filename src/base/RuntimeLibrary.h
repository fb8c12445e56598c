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
