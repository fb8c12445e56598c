// BufferIOHandle.cpp: buffered read, write, read_until and in-buffer seeks.
#include "readdata/stream/BufferIOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Serves reads and writes from one buffer and leaves moving the data to subclasses: a read calls
// fill() once `available` is 0, a write calls flush(). Positions are derived from cursor,
// available and offset, so the three must change together. A writer starts with the whole buffer
// free, a reader with nothing buffered.
BufferIOHandle::BufferIOHandle(bool write, std::size_t bufferSize)
    : IOHandle(write),
      buffer(std::make_unique_for_overwrite<char[]>(bufferSize)),
      buffer_size(static_cast<std::int64_t>(bufferSize)) {
  cursor = buffer.get();
  available = write ? buffer_size : 0;
}

BufferIOHandle::~BufferIOHandle() = default;

int BufferIOHandle::set_buffer_size(std::size_t size) {
  // Pending bytes must leave first, because only a reader's bytes are carried into the new buffer;
  // a writer is therefore flushed even for size 0.
  if (rw_mode && flush() != 0) return -1;
  if (size == 0) return 0;
  auto fresh = std::make_unique_for_overwrite<char[]>(size);
  if (rw_mode) {
    available = static_cast<std::int64_t>(size);
  } else {
    if (available > static_cast<std::int64_t>(size)) {
      errnum = EINVAL;
      return -1;
    }
    std::memcpy(fresh.get(), cursor, static_cast<std::size_t>(available));
  }
  buffer = std::move(fresh);
  buffer_size = static_cast<std::int64_t>(size);
  cursor = buffer.get();
  return 0;
}

ssize_t BufferIOHandle::read(void* dst, std::size_t n) { return readBuffered(dst, n, -1); }

ssize_t BufferIOHandle::write(const void* src, std::size_t n) {
  if (!rw_mode) {
    errnum = EBADF;
    return -1;
  }
  const char* in = static_cast<const char*>(src);
  std::size_t done = 0;
  while (done < n) {
    if (available == 0 && flush() != 0) return -1;
    std::size_t take = std::min(n - done, static_cast<std::size_t>(available));
    std::memcpy(cursor, in + done, take);
    cursor += take;
    available -= static_cast<std::int64_t>(take);
    done += take;
  }
  return static_cast<ssize_t>(n);
}

ssize_t BufferIOHandle::read_until(void* dst, std::size_t n, char delim) {
  // The cast keeps a delimiter byte of 0xFF at 255; as a signed char it would become -1, which
  // means no delimiter.
  return readBuffered(dst, n, static_cast<unsigned char>(delim));
}

ssize_t BufferIOHandle::readBuffered(void* dst, std::size_t n, int delim) {
  if (rw_mode) {
    errnum = EBADF;
    return -1;
  }
  char* out = static_cast<char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    if (available == 0) {
      if (fill() != 0) return -1;
      if (available == 0) break;
    }
    std::size_t span = std::min(n - done, static_cast<std::size_t>(available));
    const void* hit = delim < 0 ? nullptr : std::memchr(cursor, delim, span);
    std::size_t take = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - cursor) + 1
                           : span;
    std::memcpy(out + done, cursor, take);
    cursor += take;
    available -= static_cast<std::int64_t>(take);
    done += take;
    if (hit) break;
  }
  return static_cast<ssize_t>(done);
}

bool BufferIOHandle::seekInBuffer(std::int64_t target) {
  // Bytes already read count too, so short backward seeks stay in the buffer: with offset 1000,
  // 400 bytes buffered and 100 unread, start is 600, and target 700 leaves 300 available.
  std::int64_t start = offset - (cursor + available - buffer.get());
  if (start <= target && target < offset) {
    cursor = buffer.get() + (target - start);
    available = offset - target;
    return false;
  }
  cursor = buffer.get();
  available = 0;
  // A target equal to offset also drops the buffer but returns false, since the source already
  // stands there.
  bool changed = target != offset;
  offset = target;
  return changed;
}
