// POSIXIOHandle.h: a local file (or any descriptor) as a buffered stream.
#pragma once
#include <cstdint>

#include "readdata/stream/BufferIOHandle.h"

// 16 KiB buffer unless set_buffer_size changes it. Reads and seeks within the
// buffered data cost no system call. A clone shares the descriptor and reads
// with pread, so it never moves the file position of its source; it must be
// deleted before its source is closed.
class POSIXIOHandle : public BufferIOHandle {
 public:
  static constexpr std::size_t kBufferSize = 16384;

  // Opens `path` per the mode; on failure error() is the errno (also left in errno).
  POSIXIOHandle(const char* path, const char* mode);
  // Takes over an open descriptor (from mkstemps, say) and closes it at close().
  POSIXIOHandle(int fd, bool write);
  ~POSIXIOHandle() override;

  [[nodiscard]] std::unique_ptr<IOHandle> clone() override;
  [[nodiscard]] std::unique_ptr<IOHandle> open(const char* path, const char* mode) override;
  int close() override;
  [[nodiscard]] ssize_t read(void* dst, std::size_t n) override;
  [[nodiscard]] ssize_t write(const void* src, std::size_t n) override;
  // Read mode: any position in [0, size]. Write mode: only the position query.
  [[nodiscard]] std::int64_t seek(std::int64_t pos, int whence) override;
  [[nodiscard]] ssize_t read_until(void* dst, std::size_t n, char delim) override;
  [[nodiscard]] int flush() override;
  // The size measured when the file was opened; -1 for pipes and terminals.
  std::int64_t size() override;
  std::int64_t mtime() override;

 protected:
  int fill() override;

 private:
  struct CloneOf {};
  POSIXIOHandle(CloneOf, const POSIXIOHandle& source);
  void measureSize();
  bool badDescriptor();

  int fd = -1;
  std::int64_t file_size = -1;
};
