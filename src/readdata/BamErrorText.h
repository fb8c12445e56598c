// BamErrorText.h: private to the BAM files here: builds error texts and throws.
#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>

template <class... A>
std::string bamErrorText(const char* fmt, A... args) {
  char buf[4096];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string("Error: ") + buf;
}

template <class... A>
[[noreturn]] void throwBamRuntime(const char* fmt, A... args) {
  throw std::runtime_error(bamErrorText(fmt, args...));
}

template <class... A>
[[noreturn]] void throwBamInvalid(const char* fmt, A... args) {
  throw std::invalid_argument(bamErrorText(fmt, args...));
}
