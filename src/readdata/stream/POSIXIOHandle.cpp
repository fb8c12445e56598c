// POSIXIOHandle.cpp: local files through read/pread/write/pwrite.
#include "readdata/stream/POSIXIOHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"

// Moves whole buffers between BufferIOHandle and a file descriptor: fill() and flush() do the
// system calls and advance offset by what was transferred. A clone uses the same descriptor but
// reads with pread at its own offset, so it never disturbs the position its source reads from.
// Only the source closes the descriptor, which is why clones must go first. A negative fd marks a
// stream that failed to open or was closed, and the public transfers and seek test for it before
// anything else.
POSIXIOHandle::POSIXIOHandle(const char* path, const char* mode)
    : BufferIOHandle(mode[0] == 'w', kBufferSize) {
  const int flags = O_CLOEXEC | (mode[0] == 'q' ? O_NONBLOCK : 0);
  fd = rw_mode ? openOutputDescriptor(path, flags) : ::open(runFiles().nameOf(path).c_str(), O_RDONLY | flags);
  if (fd < 0) {
    errnum = errno;
    return;
  }
  // A directory opens for reading and fails only at the first read, where
  // the callers would blame the format: refuse it here with its own reason.
  struct stat st;
  if (!rw_mode && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Forgetting the number keeps the destructor from closing it again, when it may already belong
    // to another file.
    fd = -1;
    errnum = EISDIR;
    return;
  }
  measureSize();
}

// Takes over the descriptor: close() will close it. A seekable one is moved to its start by
// measureSize, whatever position it came with.
POSIXIOHandle::POSIXIOHandle(int descriptor, bool write)
    : BufferIOHandle(write, kBufferSize), fd(descriptor) {
  measureSize();
}

POSIXIOHandle::POSIXIOHandle(CloneOf, const POSIXIOHandle& source)
    : BufferIOHandle(false, kBufferSize), fd(source.fd), file_size(source.file_size) {
  shared = true;
}

// Closing has to happen here, while flush() still resolves to this class. The result is lost, so a
// writer that must know whether its bytes arrived calls close() itself.
POSIXIOHandle::~POSIXIOHandle() { (void)close(); }

void POSIXIOHandle::measureSize() {
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return;  // a pipe or terminal: no size, no seeking
  file_size = end;
  ::lseek(fd, 0, SEEK_SET);
}

bool POSIXIOHandle::badDescriptor() {
  if (fd >= 0) return false;
  errnum = EBADF;
  return true;
}

std::unique_ptr<IOHandle> POSIXIOHandle::clone() {
  if (fd < 0 || rw_mode) {
    errnum = EBADF;
    return nullptr;
  }
  return std::unique_ptr<IOHandle>(new POSIXIOHandle(CloneOf{}, *this));
}

std::unique_ptr<IOHandle> POSIXIOHandle::open(const char* path, const char* mode) {
  return openIOHandle(path, mode);
}

int POSIXIOHandle::close() {
  if (fd >= 0) {
    // The result can be dropped because flush() leaves its cause in errnum, which decides the
    // return value below. A second close skips this block and gives the same verdict.
    if (rw_mode) (void)flush();
    if (!shared && ::close(fd) != 0 && errnum == 0) errnum = errno;
    fd = -1;
  }
  return errnum != 0 ? -1 : 0;
}

ssize_t POSIXIOHandle::read(void* dst, std::size_t n) {
  if (badDescriptor()) return -1;
  return BufferIOHandle::read(dst, n);
}

ssize_t POSIXIOHandle::write(const void* src, std::size_t n) {
  if (badDescriptor()) return -1;
  return BufferIOHandle::write(src, n);
}

ssize_t POSIXIOHandle::read_until(void* dst, std::size_t n, char delim) {
  if (badDescriptor()) return -1;
  return BufferIOHandle::read_until(dst, n, delim);
}

int POSIXIOHandle::fill() {
  ssize_t got;
  do {
    // A short read is fine: available takes the count, and 0 means the end of the file. Afterwards
    // offset is the file position just past the buffered bytes.
    got = shared ? ::pread(fd, buffer.get(), static_cast<std::size_t>(buffer_size), offset)
                 : ::read(fd, buffer.get(), static_cast<std::size_t>(buffer_size));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    errnum = errno;
    return -1;
  }
  offset += got;
  cursor = buffer.get();
  available = got;
  return 0;
}

int POSIXIOHandle::flush() {
  if (badDescriptor()) return -1;
  if (!rw_mode) {
    errnum = EBADF;
    return -1;
  }
  const char* p = buffer.get();
  // When writing, available counts the free room: a buffer of 1000 with 300 free holds 700 bytes
  // to send. The loop goes on after a partial write.
  std::int64_t pending = buffer_size - available;
  while (pending > 0) {
    ssize_t put = shared ? ::pwrite(fd, p, static_cast<std::size_t>(pending), offset)
                         : ::write(fd, p, static_cast<std::size_t>(pending));
    // The first failure is the cause: a later one (EIO after ENOSPC) never
    // replaces it.
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errnum == 0) errnum = errno;
      return -1;
    }
    if (put == 0) {
      // Nothing taken and no reason given: asking again would never end.
      if (errnum == 0) errnum = EIO;
      return -1;
    }
    p += put;
    pending -= put;
    offset += put;
  }
  cursor = buffer.get();
  available = buffer_size;
  return 0;
}

std::int64_t POSIXIOHandle::seek(std::int64_t pos, int whence) {
  if (badDescriptor()) return -1;
  // Answered before the tests below, so writers and pipes can report their position though they
  // cannot seek.
  if (pos == 0 && whence == SEEK_CUR) return tell();
  if (rw_mode || file_size < 0) {
    errnum = EBADF;
    return -1;
  }
  std::int64_t target;
  switch (whence) {
    case SEEK_SET: target = pos; break;
    case SEEK_CUR: target = tell() + pos; break;
    case SEEK_END: target = file_size + pos; break;
    default: errnum = EINVAL; return -1;
  }
  // The end itself is a valid target: in a file of 500 bytes 500 is accepted and 501 refused.
  if (target < 0 || target > file_size) {
    errnum = EINVAL;
    return -1;
  }
  // A clone needs no lseek, since pread takes its position from offset, and moving the shared
  // descriptor would misplace the source's next read.
  if (seekInBuffer(target) && !shared && ::lseek(fd, target, SEEK_SET) < 0) {
    errnum = errno;
    return -1;
  }
  return target;
}

// Measured once at construction, so bytes written since then are not counted.
std::int64_t POSIXIOHandle::size() { return file_size; }

std::int64_t POSIXIOHandle::mtime() {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return st.st_mtime;
}
