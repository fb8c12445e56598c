// OutputStream.cpp: outputs opened without truncating an empty file.
#include "base/OutputStream.h"

#include "base/files/RunFiles.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}
