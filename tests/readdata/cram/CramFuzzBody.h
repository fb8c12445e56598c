// CramFuzzBody.h: decodes an arbitrary byte string as a CRAM file from memory,
// for the libFuzzer target and the bounded mutation test. CRC32 and MD5 checks
// are off so that damaged data reaches the container, slice and record decoders.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramFd.h"
#include "readdata/stream/IOHandle.h"

namespace cramfuzz {

// A read-only stream over bytes it does not own.
class MemIOHandle : public IOHandle {
 public:
  MemIOHandle(const uint8_t* data, std::size_t size) : IOHandle(false), data_(data), size_(size) {}
  std::unique_ptr<IOHandle> clone() override { return std::make_unique<MemIOHandle>(data_, size_); }
  std::unique_ptr<IOHandle> open(const char*, const char*) override { return nullptr; }
  int close() override { return 0; }
  ssize_t read(void* dst, std::size_t n) override {
    std::size_t k = std::min(n, size_ - pos_);
    if (k) std::memcpy(dst, data_ + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }
  ssize_t write(const void*, std::size_t) override { return -1; }
  std::int64_t seek(std::int64_t pos, int whence) override {
    std::int64_t to = whence == SEEK_SET ? pos : whence == SEEK_CUR ? static_cast<std::int64_t>(pos_) + pos
                                                                     : static_cast<std::int64_t>(size_) + pos;
    if (to < 0 || to > static_cast<std::int64_t>(size_)) return -1;
    pos_ = static_cast<std::size_t>(to);
    return to;
  }
  ssize_t read_until(void* dst, std::size_t n, char delim) override {
    std::size_t k = 0;
    auto* out = static_cast<char*>(dst);
    while (k < n && pos_ < size_) {
      out[k] = static_cast<char>(data_[pos_++]);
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

// Decodes every record it can; returns the number handed out. Never crashes:
// failures end the walk (an unknown contig of the reference throws, and is caught).
inline int decodeAll(const uint8_t* data, std::size_t size, CramRef* ref) {
  std::unique_ptr<IOHandle> s = std::make_unique<MemIOHandle>(data, size);
  cram_fd* fd = cram_open_handle(s, "fuzz.cram", "r");
  if (!fd) return 0;
  fd->ref_cache = ref;
  fd->ignore_crc32 = 1;
  fd->ignore_md5 = 1;
  bam1_t* b = nullptr;
  int n = 0;
  try {
    for (; n < 200000 && cram_next_record(fd, &b) >= 0; ++n)
      if (checkBamRecord(b)) break;
  } catch (const std::runtime_error&) {
  }
  freeBamRecord(b);
  (void)cram_fd_close(fd);
  return n;
}

}  // namespace cramfuzz
