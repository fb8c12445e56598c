// OutputStream.cpp: outputs opened without truncating an empty file, and
// streams that keep the first failure of their writes.
#include "base/files/OutputStream.h"

#include "base/files/RunFiles.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a stream from openOutputStream writes through.
struct Sink {
  int fd = -1;
  int error = 0;  // the first failure's errno; later ones never replace it
};

// Set by the close below on the thread that closes, for closeOutputStream:
// fclose may call other functions after it that change errno.
thread_local int tCloseError = 0;

ssize_t sinkWrite(void* cookie, const char* data, std::size_t size) {
  auto* sink = static_cast<Sink*>(cookie);
  // Bytes after a lost stretch would make a file that looks whole but is not.
  if (sink->error != 0) {
    errno = sink->error;
    return 0;
  }
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(sink->fd, data + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;  // a signal is no failure of the file
    // Nothing taken and no reason given: asking again would never end.
    if (sink->error == 0) sink->error = put < 0 ? errno : EIO;
    errno = sink->error;
    return 0;  // stdio's word for a failed write
  }
  return static_cast<ssize_t>(size);
}

int sinkClose(void* cookie) {
  auto* sink = static_cast<Sink*>(cookie);
  if (::close(sink->fd) != 0 && sink->error == 0 && errno != EINTR) sink->error = errno;
  const int error = sink->error;
  delete sink;
  tCloseError = error;
  if (error == 0) return 0;
  errno = error;
  return -1;
}

}  // namespace

int openOutputDescriptor(const char* path, int flags) {
  const std::string name = runFiles().nameToWrite(path);
  if (name.empty()) return -1;  // not a file of this run: errno says so
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | flags, 0666);
  if (fd < 0) return -1;
  struct stat st;
  // A device or a pipe has nothing to truncate.
  if (::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0 || ::ftruncate(fd, 0) == 0)) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

std::FILE* openOutputStream(const std::string& path) {
  const int fd = openOutputDescriptor(path.c_str(), 0);
  if (fd < 0) return nullptr;
  auto* sink = new Sink{fd};
  std::FILE* f = ::fopencookie(sink, "w", cookie_io_functions_t{nullptr, sinkWrite, nullptr, sinkClose});
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    delete sink;
    errno = error;
  }
  return f;
}

int closeOutputStream(std::FILE* f) {
  tCloseError = 0;
  if (std::fclose(f) == 0) return 0;
  const int error = tCloseError != 0 ? tCloseError : errno != 0 ? errno : EIO;
  errno = error;
  return error;
}

AppendFailure appendFile(const std::string& path, std::FILE* out) {
  auto cause = [] { return errno != 0 ? errno : EIO; };
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return {AppendFailure::kOpen, cause()};
  AppendFailure failure;
  static constexpr std::size_t kPiece = 1 << 16;
  auto buffer = std::make_unique<char[]>(kPiece);
  errno = 0;
  for (std::size_t got; failure.kind == AppendFailure::kNone && (got = std::fread(buffer.get(), 1, kPiece, in)) > 0;)
    if (std::fwrite(buffer.get(), 1, got, out) != got) failure = {AppendFailure::kWrite, cause()};
  if (failure.kind == AppendFailure::kNone && std::ferror(in)) failure = {AppendFailure::kRead, cause()};
  std::fclose(in);
  return failure;
}
