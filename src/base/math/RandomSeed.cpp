// RandomSeed.cpp: reads the seed from /dev/urandom.
#include "base/math/RandomSeed.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::int32_t randomSeed() {
  static const char kPath[] = "/dev/urandom";
  unsigned char bytes[4] = {0, 0, 0, 0};
  const int fd = ::open(kPath, O_RDONLY);
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // An open failure shows up here: read on -1 fails with EBADF.
    const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror(kPath);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  std::int32_t seed;
  std::memcpy(&seed, bytes, sizeof seed);
  return seed;
}
