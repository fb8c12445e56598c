// PathPlace.cpp: following a path to what it reaches.
#include "base/files/PathPlace.h"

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

std::string withResolvedFolder(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(folderOf(path).c_str(), resolved) == nullptr) return path;
  const std::string folder = resolved;
  return (folder == "/" ? "" : folder) + "/" + baseNameOf(path);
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
  std::string at = path;
  for (int hop = 0;; ++hop) {
    struct stat link;
    if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (hop == kMaxHops) return refused(std::strerror(ELOOP), ELOOP);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    const std::string next(buffer, static_cast<std::size_t>(n));
    at = next[0] == '/' ? next : folderOf(at) + "/" + next;
  }
  char resolved[PATH_MAX];
  if (::realpath(folderOf(at).c_str(), resolved) == nullptr) {
    const int error = errno;
    return refused(std::strerror(error), error);
  }
  const std::string folder = resolved;
  place.file = (folder == "/" ? "" : folder) + "/" + baseNameOf(at);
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
