// FuzzFile.h: bytes a fuzz body hands to a reader that opens a path, held in
// one memory-backed file per process (memfd) and named by its /proc path, so
// that a run of millions of inputs touches no disk.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzzutil {

// The path of a file that holds exactly `size` bytes of `data` until the next
// call on this thread; "" when no memory file can be made.
inline std::string fuzzFile(const std::uint8_t* data, std::size_t size) {
  thread_local int fd = memfd_create("kestrova_fuzz", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return "";
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
    if (n <= 0) return "";
    at += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

// The same in a named file of the temporary folder, one per process and
// removed at exit, for libraries that will not open a memory file's /proc
// path (HDF5).
inline std::string fuzzNamedFile(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/kestrova_fuzz_" + std::to_string(getpid());
    static std::string removeAtExit;
    removeAtExit = p;
    std::atexit([] { unlink(removeAtExit.c_str()); });
    return p;
  }();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return "";
  bool ok = true;
  for (std::size_t at = 0; ok && at < size;) {
    const ssize_t n = write(fd, data + at, size - at);
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  ok = close(fd) == 0 && ok;
  return ok ? path : "";
}

}  // namespace fuzzutil
