// BufferIOHandle.h: the buffered base of local, gzip and remote streams.
#pragma once
#include <cstdint>
#include <memory>

#include "readdata/stream/IOHandle.h"

// Reads and writes go through one buffer; subclasses refill it (fill) and
// empty it (flush). Read mode: the `available` bytes from `cursor` are the file
// bytes [offset - available, offset). Write mode: the buffer holds
// buffer_size - available pending bytes that belong at `offset`.
class BufferIOHandle : public IOHandle {
 public:
  ~BufferIOHandle() override;

  // Write mode flushes first. In read mode unread bytes move to the new
  // buffer (-1 with EINVAL when they do not fit). Size 0 keeps the buffer.
  int set_buffer_size(std::size_t size) override;
  [[nodiscard]] ssize_t read(void* dst, std::size_t n) override;
  [[nodiscard]] ssize_t write(const void* src, std::size_t n) override;
  [[nodiscard]] ssize_t read_until(void* dst, std::size_t n, char delim) override;

 protected:
  BufferIOHandle(bool write, std::size_t bufferSize);

  // Refills the buffer of a read stream: 0 (available 0 at the end) or -1.
  virtual int fill() = 0;

  // Moves the read position to `target` without I/O when it lies in the
  // buffered data; otherwise empties the buffer, sets offset = target and
  // returns whether the position changed (the caller must move its source).
  bool seekInBuffer(std::int64_t target);

  // The position: offset - available (read) or offset + pending (write).
  std::int64_t tell() const {
    return rw_mode ? offset + buffer_size - available : offset - available;
  }

  std::unique_ptr<char[]> buffer;
  char* cursor = nullptr;
  std::int64_t buffer_size = 0;
  std::int64_t available = 0;
  std::int64_t offset = 0;

 private:
  // read and read_until: copies up to `n` bytes, stopping after the first
  // `delim` byte when `delim` is not -1.
  ssize_t readBuffered(void* dst, std::size_t n, int delim);
};
