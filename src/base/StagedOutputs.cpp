// StagedOutputs.cpp: the temporary files outputs are written under, and their
// renaming over the files they replace at the end of a successful run.
#include "base/StagedOutputs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/TemporaryFiles.h"

namespace {

struct Staged {
  std::string path;     // as the run names it
  std::string target;   // the file it replaces, its links followed
  std::string staging;  // the temporary file beside `target`
  std::string indexOf;  // an index: the output it goes with
  bool ifWritten;
  bool written = false;
  bool placed = false;  // put in place before the end (placeStagedOutput)
};

struct Registry {
  std::mutex mutex;
  std::vector<Staged> entries;  // in staging order: an output before its indexes
  std::unordered_map<std::string, std::size_t> byPath;
};

// Never destroyed: a failing thread may look names up while statics go.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` with the links of its last component followed, so that the rename
// replaces what the link names and the link stays; a link to nothing yet
// gives the path it names.
std::string followLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return path;
    std::string next(buffer, static_cast<std::size_t>(n));
    if (next.empty()) return path;
    if (next[0] != '/') next = folderOf(path) + "/" + next;
    path = next;
  }
  return path;
}

// The permission bits a file made by open(..., 0666) would get.
mode_t newFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

bool stageOutput(const std::string& path, const std::string& indexOf, bool ifWritten) {
  if (path.empty() || path == "-") return true;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.byPath.count(path) != 0) return true;
  }
  const std::string target = followLinks(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Writing to a device or a pipe destroys no file, and a reader may wait on it.
  if (exists && !S_ISREG(st.st_mode)) return true;
  if (target.starts_with("/dev/")) return true;
  const std::size_t slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, and named after the file it replaces so that a user who finds one
  // left by a killed run knows what it was.
  std::string staging = folderOf(target) + "/." + base + ".XXXXXX";
  int fd;
  {
    TemporaryFileScope making;
    fd = ::mkstemp(staging.data());
    if (fd >= 0) making.add(staging);
  }
  if (fd < 0) return false;
  // A replaced file keeps its permissions; a new one gets the usual ones.
  (void)::fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode());
  ::close(fd);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.byPath.emplace(path, r.entries.size());
  r.entries.push_back({path, target, staging, indexOf, ifWritten});
  return true;
}

std::string stagedName(const std::string& path, bool writing) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto found = r.byPath.find(path);
  if (found == r.byPath.end()) return path;
  Staged& e = r.entries[found->second];
  if (writing) e.written = true;
  return e.staging;
}

bool placeStagedOutput(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto found = r.byPath.find(path);
  if (found == r.byPath.end()) return true;
  Staged& e = r.entries[found->second];
  if (::rename(e.staging.c_str(), e.target.c_str()) != 0) return false;
  dropTemporaryFile(e.staging);
  e.placed = true;
  r.byPath.erase(found);
  return true;
}

bool isStagedOutput(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.byPath.count(path) != 0;
}

bool commitStagedOutputs() {
  Registry& r = registry();
  // An interrupt waits for the renames: the outputs are all replaced or none.
  TemporaryFileScope committing;
  std::lock_guard<std::mutex> lock(r.mutex);
  bool ok = true;
  std::unordered_map<std::string, bool> replaced;  // by output path
  auto fail = [&ok](const Staged& e) {
    std::fprintf(stderr, "Cannot replace %s: %s\n", e.path.c_str(), std::strerror(errno));
    ::unlink(e.staging.c_str());
    ok = false;
  };
  for (const Staged& e : r.entries) {
    if (e.placed) continue;
    struct stat st;
    const bool present = ::stat(e.staging.c_str(), &st) == 0;
    if (!e.indexOf.empty()) {
      // An index goes with its output; one not written (empty) is no index,
      // and an old one beside a replaced output describes another file.
      if (!replaced[e.indexOf]) {
        ::unlink(e.staging.c_str());
      } else if (present && st.st_size > 0) {
        if (::rename(e.staging.c_str(), e.target.c_str()) != 0) fail(e);
      } else {
        ::unlink(e.staging.c_str());
        if (isRegularFileOrAbsent(e.path)) ::unlink(e.path.c_str());
      }
    } else if (e.ifWritten && (!e.written || !present)) {
      // Not made by this run, or made and removed again: what was there stays.
      ::unlink(e.staging.c_str());
      replaced[e.path] = false;
    } else if (present) {
      const bool renamed = ::rename(e.staging.c_str(), e.target.c_str()) == 0;
      if (!renamed) fail(e);
      replaced[e.path] = renamed;
    } else {
      // The run removed its own output (a writer that had nothing to keep).
      if (isRegularFileOrAbsent(e.target)) ::unlink(e.target.c_str());
      replaced[e.path] = true;
    }
    dropTemporaryFile(e.staging);
  }
  r.entries.clear();
  r.byPath.clear();
  return ok;
}
