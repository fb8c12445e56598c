// LineReader.h: whole lines of any length from a buffered local file.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/text/FieldParse.h"

// Reads `f` line by line with getline; the newline stays on the line. Does not own `f`.
// A line may hold NUL bytes: data() read as a C string would end at the first one, so
// readers check line() first (requirePlain) and read a damaged line as what it is.
class LineReader {
 public:
  explicit LineReader(std::FILE* f) : f_(f) {}
  ~LineReader() { std::free(buf_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or false at the end of the file or on a read error (failed()).
  bool next() {
    ssize_t n = getline(&buf_, &cap_, f_);
    if (n < 0) return false;
    len_ = static_cast<std::size_t>(n);
    ++lineNo_;
    return true;
  }
  char* data() { return buf_; }
  std::size_t size() const { return len_; }
  // The current line's bytes without its "\n" or "\r\n", NULs included.
  std::string_view line() const {
    std::size_t n = len_;
    if (n > 0 && buf_[n - 1] == '\n') --n;
    if (n > 0 && buf_[n - 1] == '\r') --n;
    return {buf_, n};
  }
  // Throws std::runtime_error "<place>: a NUL byte at column <n>" (or a control
  // byte other than TAB) for a line that holds one: text files hold none.
  void requirePlain(std::string_view place) const { requirePlainLine(line(), place); }
  // Removes the trailing "\n" or "\r\n".
  void chomp() {
    if (len_ > 0 && buf_[len_ - 1] == '\n') buf_[--len_] = '\0';
    if (len_ > 0 && buf_[len_ - 1] == '\r') buf_[--len_] = '\0';
  }
  // Number of lines read so far: the current line's number, counted from 1.
  int lineNo() const { return lineNo_; }
  bool failed() const { return std::ferror(f_) != 0; }

 private:
  std::FILE* f_;
  char* buf_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t len_ = 0;
  int lineNo_ = 0;
};
