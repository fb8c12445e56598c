// StagedOutputs.cpp: the temporary files outputs are written under, the names
// writers may open, and the putting in place of the results at the end of a
// successful run.
#include "base/StagedOutputs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/TemporaryFiles.h"

namespace {

// What a file was when it was looked at, to tell whether it changed since.
struct FileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};

  static FileState of(const std::string& path) {
    FileState s;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
  }
  bool operator==(const FileState& o) const {
    return exists == o.exists && (!exists || (device == o.device && inode == o.inode && size == o.size &&
                                              modified.tv_sec == o.modified.tv_sec &&
                                              modified.tv_nsec == o.modified.tv_nsec));
  }
};

struct Staged {
  std::string path;     // as the run names it
  std::string target;   // the file it replaces, its links followed
  std::string staging;  // the temporary file beside `target`
  std::string indexOf;  // an index: the output it goes with
  bool ifWritten;
  FileState targetBefore;   // `target` when it was staged
  FileState stagingBefore;  // the temporary file as it was made, empty
  bool written = false;     // its name was handed out for writing
  bool discarded = false;   // its writer removed it (discardStagedOutput)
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

std::atomic<bool> guarded{false};

// A descriptor the process was handed (/dev/stdout, /dev/fd/N, /proc/self/fd/N
// and what they link to): writing it reaches whatever the shell opened there.
bool namesDescriptor(const std::string& path) {
  return path.starts_with("/proc/") || path.starts_with("/dev/fd/") || path == "/dev/stdin" ||
         path == "/dev/stdout" || path == "/dev/stderr";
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

// The index suffixes a writer may put beside a file it writes.
bool indexBesideTemporaryFile(const std::string& path) {
  for (const char* suffix : {".tbi", ".idx", ".bai", ".crai", ".csi"}) {
    if (path.size() > std::strlen(suffix) && path.ends_with(suffix) &&
        isTemporaryFile(path.substr(0, path.size() - std::strlen(suffix))))
      return true;
  }
  return false;
}

// Copies `from` over the contents of `to` (a rename that the file system
// refused); false with errno set.
bool copyInto(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, newFileMode());
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  int error = ok ? 0 : errno;
  if (::fsync(out) != 0 && ok && errno != EINVAL) {
    ok = false;
    error = errno;
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  ::close(in);
  errno = error;
  return ok;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

OutputPlace placeOfOutput(const std::string& path) {
  OutputPlace place;
  place.target = path;
  if (path.empty() || path == "-") {
    place.kind = OutputPlace::Kind::kStream;
    return place;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    place.kind = S_ISDIR(st.st_mode) ? OutputPlace::Kind::kDirectory : OutputPlace::Kind::kStream;
    return place;
  }
  // Follow the links of the last component one by one: stat would not say
  // where a link to nothing yet leads, and the hops tell a descriptor.
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    if (namesDescriptor(at)) {
      place.kind = OutputPlace::Kind::kStream;
      return place;
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    std::string next(buffer, static_cast<std::size_t>(n));
    at = next[0] == '/' ? next : folderOf(at) + "/" + next;
  }
  place.target = at;
  return place;
}

OutputPlace placeOfIndex(const std::string& path, const std::string& indexOf) {
  if (indexOf.empty() || path.size() <= indexOf.size() || !path.starts_with(indexOf)) return placeOfOutput(path);
  const OutputPlace output = placeOfOutput(indexOf);
  if (output.kind != OutputPlace::Kind::kFile) return output;
  return placeOfOutput(output.target + path.substr(indexOf.size()));
}

bool stageOutput(const std::string& path, const std::string& indexOf, bool ifWritten) {
  if (path.empty() || path == "-") return true;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.byPath.count(path) != 0) return true;
  }
  const OutputPlace place = placeOfIndex(path, indexOf);
  if (place.kind == OutputPlace::Kind::kDirectory) {
    errno = EISDIR;
    return false;
  }
  // Writing to a device or a pipe destroys no file, and a reader may wait on it.
  if (place.kind == OutputPlace::Kind::kStream) return true;
  const std::string& target = place.target;
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const std::size_t slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, and named after the file it replaces so that a user who finds one
  // left by a killed run knows what it was.
  std::string staging = folderOf(target) + "/." + base + ".XXXXXX";
  int fd;
  {
    TemporaryFileScope making;
    fd = ::mkstemp(staging.data());
    if (fd >= 0) making.addMade(staging);
  }
  if (fd < 0) return false;
  // A replaced file keeps its permissions; a new one gets the usual ones.
  (void)::fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode());
  ::close(fd);
  Staged entry{path, target, staging, indexOf, ifWritten, FileState::of(target), FileState::of(staging)};
  std::lock_guard<std::mutex> lock(r.mutex);
  r.byPath.emplace(path, r.entries.size());
  r.entries.push_back(std::move(entry));
  return true;
}

std::string stagedName(const std::string& path, bool writing) {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.byPath.find(path);
    if (found != r.byPath.end()) {
      Staged& e = r.entries[found->second];
      if (!writing) return e.staging;
      // Made at start-up: when it is gone, someone removed it, and making it
      // anew would hide that the run's result may be lost.
      if (!e.discarded && ::access(e.staging.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "Cannot write %s: the file it is written under, %s, is gone\n", path.c_str(),
                     e.staging.c_str());
        errno = ENOENT;
        return std::string();
      }
      e.written = true;
      e.discarded = false;
      return e.staging;
    }
  }
  if (!writing || !guarded.load() || isTemporaryFile(path)) return path;
  if (placeOfOutput(path).kind != OutputPlace::Kind::kFile) return path;
  if (indexBesideTemporaryFile(path) && ::access(path.c_str(), F_OK) != 0) {
    // An index a writer puts beside a part of its own is the run's too.
    TemporaryFileScope making;
    making.addMade(path);
    return path;
  }
  // A writer reaching for a path the run was not given would destroy a file
  // that is not the run's: a fault of the program, refused loudly.
  std::fprintf(stderr, "Refusing to write %s: it is neither an output of this run nor a file the run made\n",
               path.c_str());
  errno = EPERM;
  return std::string();
}

void guardRunFiles() { guarded.store(true); }

bool runFilesGuarded() { return guarded.load(); }

bool isStagedOutput(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.byPath.count(path) != 0;
}

bool discardStagedOutput(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto found = r.byPath.find(path);
  if (found == r.byPath.end()) return false;
  Staged& e = r.entries[found->second];
  ::unlink(e.staging.c_str());
  e.discarded = true;
  return true;
}

bool commitStagedOutputs() {
  Registry& r = registry();
  // An interrupt waits for the renames: the outputs are all replaced or none.
  TemporaryFileScope committing;
  std::lock_guard<std::mutex> lock(r.mutex);
  bool ok = true;
  std::unordered_map<std::string, bool> replaced;  // by output path
  // The result goes in place; where the rename is refused it is copied. One
  // that cannot be put in place stays where it is, named, never removed.
  auto put = [&ok](const Staged& e) {
    if (::rename(e.staging.c_str(), e.target.c_str()) == 0) return true;
    if (copyInto(e.staging, e.target)) {
      ::unlink(e.staging.c_str());
      return true;
    }
    std::fprintf(stderr, "Cannot replace %s: %s; the run's result for it is kept as %s\n", e.path.c_str(),
                 std::strerror(errno), e.staging.c_str());
    ok = false;
    return false;
  };
  for (const Staged& e : r.entries) {
    struct stat st;
    const bool present = ::stat(e.staging.c_str(), &st) == 0;
    if (!e.indexOf.empty()) {
      // An index goes with its output; one not written (empty) is no index,
      // and an old one beside a replaced output describes another file.
      if (!replaced[e.indexOf]) {
        ::unlink(e.staging.c_str());
      } else if (present && st.st_size > 0) {
        put(e);
      } else {
        ::unlink(e.staging.c_str());
        if (placeOfOutput(e.target).kind == OutputPlace::Kind::kFile) ::unlink(e.target.c_str());
      }
    } else if (e.ifWritten && (!e.written || !present)) {
      // Not made by this run, or made and removed again: what was there stays.
      ::unlink(e.staging.c_str());
      replaced[e.path] = false;
    } else if (!present && e.discarded) {
      // The run removed its own output (a writer that had nothing to keep).
      if (placeOfOutput(e.target).kind == OutputPlace::Kind::kFile) ::unlink(e.target.c_str());
      replaced[e.path] = true;
    } else if (!present) {
      // Removed by someone else: the run has no result for it to put there.
      std::fprintf(stderr, "Cannot replace %s: the file it was written under, %s, is gone; %s is left as it was\n",
                   e.path.c_str(), e.staging.c_str(), e.target.c_str());
      replaced[e.path] = false;
      ok = false;
    } else if (!e.written && FileState::of(e.staging) == e.stagingBefore &&
               !(FileState::of(e.target) == e.targetBefore)) {
      // Nothing wrote the temporary file while the file itself was written
      // (a script that wrote its output by name): that file is the result.
      std::fprintf(stderr,
                   "Warning: %s was written directly rather than under the name given for it (%s); it is kept as "
                   "written\n",
                   e.path.c_str(), e.staging.c_str());
      ::unlink(e.staging.c_str());
      replaced[e.path] = false;
    } else {
      replaced[e.path] = put(e);
    }
    // A result that could not be put in place is the user's now.
    dropTemporaryFile(e.staging);
  }
  r.entries.clear();
  r.byPath.clear();
  return ok;
}
