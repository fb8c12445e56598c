// PathPlace.cpp: following a path to what it reaches.
#include "base/files/PathPlace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The hops a chain of links may take before it counts as a loop, as the
// kernel counts them.
constexpr int kMaxHops = 40;

void noteReached(PathPlace& place, const struct stat& st) {
  place.exists = true;
  place.characterDevice = S_ISCHR(st.st_mode);
  place.device = st.st_dev;
  place.inode = st.st_ino;
}

PathPlace refused(const std::string& why, int error) {
  PathPlace place;
  place.kind = PathPlace::Kind::kRefused;
  place.why = why;
  place.error = error;
  return place;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::string resolvedFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string withResolvedFolder(const std::string& path) {
  const std::string folder = resolvedFolder(folderOf(path));
  return folder.empty() ? path : joinPath(folder, baseNameOf(path));
}

unsigned long long mountOf(int at, const char* path, int flags) {
  struct statx st;
  if (::statx(at, path, flags, STATX_MNT_ID | STATX_INO, &st) != 0) return 0;
  if ((st.stx_mask & STATX_MNT_ID) != 0) return st.stx_mnt_id;
  return (static_cast<unsigned long long>(st.stx_dev_major) << 32) | st.stx_dev_minor;
}

bool isMountPoint(const std::string& path) {
  const unsigned long long mount = mountOf(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  return mount != 0 && mount != mountOf(AT_FDCWD, folderOf(path).c_str(), 0);
}

std::vector<std::string> linkChain(const std::string& path, bool* loop) {
  std::vector<std::string> chain{path};
  if (loop != nullptr) *loop = false;
  for (int hop = 0;; ++hop) {
    const std::string& at = chain.back();
    struct stat link;
    if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (hop == kMaxHops) {
      if (loop != nullptr) *loop = true;
      break;
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    const std::string next(buffer, static_cast<std::size_t>(n));
    chain.push_back(next[0] == '/' ? next : folderOf(at) + "/" + next);
  }
  return chain;
}

PathPlace placeOf(const std::string& path, bool dashIsStandardOutput) {
  PathPlace place;
  struct stat st;
  if (path == "-" && dashIsStandardOutput) {
    place.kind = PathPlace::Kind::kStream;
    if (::fstat(STDOUT_FILENO, &st) == 0) noteReached(place, st);
    return place;
  }
  if (path.empty()) return refused(std::strerror(ENOENT), ENOENT);
  // What the path reaches, through every link, /proc's and /dev/fd's
  // included: those reach whatever was opened there, whatever their text.
  const bool reaches = ::stat(path.c_str(), &st) == 0;
  if (!reaches && errno == ELOOP) return refused(std::strerror(ELOOP), ELOOP);
  if (reaches) {
    if (S_ISDIR(st.st_mode)) return refused(std::strerror(EISDIR), EISDIR);
    if (S_ISBLK(st.st_mode)) return refused("it is a block device", ENOTSUP);
    if (!S_ISREG(st.st_mode)) {
      place.kind = PathPlace::Kind::kStream;
      noteReached(place, st);
      return place;
    }
  }
  // A file, or a free name: the file replaced is found by following the
  // last component's links one by one, since stat does not say where a link
  // to nothing yet leads.
  bool loop = false;
  const std::string at = linkChain(path, &loop).back();
  if (loop) return refused(std::strerror(ELOOP), ELOOP);
  const std::string folder = resolvedFolder(folderOf(at));
  if (folder.empty()) {
    const int error = errno;
    return refused(std::strerror(error), error);
  }
  place.file = joinPath(folder, baseNameOf(at));
  if (reaches) {
    // A descriptor's link may name a file that is gone (deleted) or that is
    // another one now: what it reaches has no name to replace, so it is
    // written as it is.
    struct stat named;
    if (::stat(place.file.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
      place.kind = PathPlace::Kind::kStream;
      place.file.clear();
    }
    noteReached(place, st);
  }
  return place;
}
