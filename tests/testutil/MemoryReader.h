// MemoryReader.h: a read-only stream over bytes in memory that it does not
// own, through which fuzz bodies hand their input to readers of streams.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "readdata/stream/IOHandle.h"

namespace fuzzutil {

// Reads, delimiter-bounded reads and seeks share one cursor that stays between 0 and the size, so
// the count of bytes left can't wrap below zero.
class MemoryReader : public IOHandle {
 public:
  MemoryReader(const uint8_t* data, std::size_t size) : IOHandle(false), data_(data), size_(size) {}
  // The copy starts at byte 0, wherever this reader stands, and shares the same bytes, which must
  // outlive both.
  std::unique_ptr<IOHandle> clone() override { return std::make_unique<MemoryReader>(data_, size_); }
  std::unique_ptr<IOHandle> open(const char*, const char*) override { return nullptr; }
  int close() override { return 0; }
  ssize_t read(void* dst, std::size_t n) override {
    std::size_t k = std::min(n, size_ - pos_);
    // memcpy must not be given a null pointer even for zero bytes, as an empty input may have.
    if (k) std::memcpy(dst, data_ + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }
  ssize_t write(const void*, std::size_t) override { return -1; }
  std::int64_t seek(std::int64_t pos, int whence) override {
    std::int64_t to = whence == SEEK_SET   ? pos
                      : whence == SEEK_CUR ? static_cast<std::int64_t>(pos_) + pos
                                           : static_cast<std::int64_t>(size_) + pos;
    // The end itself is a valid target; a refused seek leaves the cursor alone. With 10 bytes,
    // SEEK_END with -3 gives 7, with 1 fails.
    if (to < 0 || to > static_cast<std::int64_t>(size_)) return -1;
    pos_ = static_cast<std::size_t>(to);
    return to;
  }
  ssize_t read_until(void* dst, std::size_t n, char delim) override {
    std::size_t k = 0;
    auto* out = static_cast<char*>(dst);
    while (k < n && pos_ < size_) {
      out[k] = static_cast<char>(data_[pos_++]);
      // The delimiter is stored and counted, with no terminator added: "ab\ncd" split at newlines
      // gives 3, then 2, then 0.
      if (out[k++] == delim) break;
    }
    return static_cast<ssize_t>(k);
  }
  int flush() override { return 0; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzzutil
