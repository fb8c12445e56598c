// OutputStream.cpp: an output stream that does not truncate an empty file.
#include "base/OutputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* openOutputStream(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  // A device or a pipe has nothing to truncate.
  const bool emptied = ::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0 || ::ftruncate(fd, 0) == 0);
  std::FILE* f = emptied ? ::fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}
