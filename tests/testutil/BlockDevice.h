// BlockDevice.h: a block device of this machine, for tests of what may not
// be written.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

// The first block device under /dev, or "" when the machine shows none.
inline std::string someBlockDevice() {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/dev", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return it->path().string();
  }
  return "";
}
