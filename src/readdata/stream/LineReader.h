// LineReader.h: whole lines of any length from a buffered local file.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

// Reads `f` line by line with getline; the newline stays on the line. Does not own `f`.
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
