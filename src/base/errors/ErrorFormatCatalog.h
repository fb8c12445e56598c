// ErrorFormatCatalog.h: the catalogue of error-message formats and the functions
// that build every error text of the program from one of them.
//
// Use the macros, never the functions directly, with a string literal format:
//   throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name));
// Each use registers its literal at link time in the section "set_err_fmt", so
// printErrorFormats (behind --query_error_format) lists every format the linked
// program can produce. The result reads "Error: " followed by the message.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <memory>

// Builds the message in the calling thread's 4096-byte buffer and returns it. The
// text stays valid until the same thread's next formatErrorMessage or
// lookupErrorFormat, so copy it (into an exception, onto a stream) before that.
// Safe from any thread.
const char*(formatErrorMessage)(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text a caller then uses as its own printf format: "Error: " and the
// format, conversions untouched. Same buffer and lifetime as formatErrorMessage.
const char*(lookupErrorFormat)(const char* format);

// Writes the catalogue to `out`, one "<number>\t<format>" entry per distinct
// format (case-insensitively). The environment variable match_error_format_top
// (read once per process, default 1) sets how many close numbered formats are
// suggested on standard error for each unnumbered one.
void printErrorFormats(FILE* out);

// Places a pointer to the literal `format` in the registration section. The
// entry lives in the object file of the call site, so it is linked exactly when
// that code is; "R" (retain) keeps section garbage collection from dropping it.
// An inline function emitted in several objects registers once per object.
#define KESTROVA_REGISTER_ERROR_FORMAT(format)                                     \
  ([]() {                                                                          \
    asm volatile(".pushsection set_err_fmt,\"awR\",@progbits\n\t.balign 8\n\t" \
                 ".quad %c0\n\t.popsection" ::"i"("" format));                  \
  }())

#define formatErrorMessage(format, ...)        \
  (KESTROVA_REGISTER_ERROR_FORMAT(format), \
   (formatErrorMessage)(format __VA_OPT__(, ) __VA_ARGS__))
#define lookupErrorFormat(format) \
  (KESTROVA_REGISTER_ERROR_FORMAT(format), (lookupErrorFormat)(format))

// The catalogue: registered formats with their registration counts, and the
// numbered entries ("<tag with a number>) <format>") indexed by their format.
// The program's one instance is built before main from the registration section
// and is read-only afterwards; tests build their own.
class ErrorFormatCatalog {
 public:
  // `numbered` is a null-terminated list; [regBegin, regEnd) the registered
  // formats. Every string must outlive the catalogue: none is copied.
  ErrorFormatCatalog(const char* const* numbered, const char* const* regBegin,
                     const char* const* regEnd);
  ~ErrorFormatCatalog();
  ErrorFormatCatalog(const ErrorFormatCatalog&) = delete;
  ErrorFormatCatalog& operator=(const ErrorFormatCatalog&) = delete;

  static const ErrorFormatCatalog& instance();

  // As formatErrorMessage / lookupErrorFormat, in the calling thread's buffer.
  const char* format(const char* format, va_list args) const;
  const char* lookup(const char* format) const;

  // Writes the catalogue to `out`; for each unnumbered format, up to `top`
  // numbered formats closest to it in edit distance go to `suggestions` as
  // "???\t<format>" lines.
  void print(FILE* out, FILE* suggestions, long top) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
