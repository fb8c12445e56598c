// GzipHandle.h: plain gzip streams (RFC 1952 members, not BGZF) over another
// IOHandle, read or written sequentially.
#pragma once
#include <memory>
#include <string>

#include "readdata/stream/BufferIOHandle.h"

// Concatenated members read as one stream. A file that ends inside a member,
// and data that is not gzip, fail the read with EIO. No seeks (every seek,
// even the position query, fails with EINVAL) and no clones. 16 KiB buffer
// of uncompressed bytes; size() and mtime() are those of the inner stream.
class GzipHandle : public BufferIOHandle {
 public:
  // Takes over `inner` and its direction; `level` 0-9 or -1 (default) for
  // writing. A compressor that cannot start leaves error() at ENOMEM.
  GzipHandle(std::unique_ptr<IOHandle> inner, int level);
  ~GzipHandle() override;

  [[nodiscard]] std::unique_ptr<IOHandle> clone() override;
  [[nodiscard]] std::unique_ptr<IOHandle> open(const char* path, const char* mode) override;
  // Write mode finishes the member; then closes the inner stream.
  int close() override;
  [[nodiscard]] ssize_t read(void* dst, std::size_t n) override;
  [[nodiscard]] ssize_t write(const void* src, std::size_t n) override;
  [[nodiscard]] std::int64_t seek(std::int64_t pos, int whence) override;
  [[nodiscard]] ssize_t read_until(void* dst, std::size_t n, char delim) override;
  // Hands the buffered bytes to the compressor and what it produced to the
  // inner stream (the compressor may keep some until close).
  [[nodiscard]] int flush() override;
  std::int64_t size() override;
  std::int64_t mtime() override;
  // After corrupt data (EIO): the byte of the compressed file where inflating
  // stopped, and zlib's word on it ("incorrect data check" for a CRC32 that
  // does not match, "incorrect length check" for an ISIZE).
  std::string error_where() override;

 protected:
  int fill() override;

 private:
  struct Zlib;  // keeps zlib.h out of includers
  bool missingInner();

  std::unique_ptr<IOHandle> inner;
  std::unique_ptr<Zlib> zlib;
  std::unique_ptr<unsigned char[]> zbuf;
  bool closed = false;
  std::int64_t zbufAddress = 0;  // file offset of zbuf's first byte
  std::int64_t failedAt = -1;    // where corrupt data were met
  std::string failedWhy;
  // Records corrupt data at the inflate input's position: EIO, -1.
  int corrupt(const char* why);
};

// A text for a result code of zlib ("data error" for -3; "" for 0 and unknown
// codes; for -1 the text of errno, "file error" when errno is 0).
const char* zlibErrorText(int code);
