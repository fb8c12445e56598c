// RunFolders.cpp: making the run's hidden folders and removing them whole.
#include "base/files/RunFolders.h"

#include "base/files/PathPlace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Slots a signal handler reads without a lock: each holds a folder's path,
// copied when it is named and never freed, and the folder itself, held
// open, so that removing it does not depend on its name or its parent's.
constexpr std::size_t kMaxFolders = 4096;
struct Slot {
  std::atomic<const char*> path{nullptr};
  std::atomic<int> fd{-1};
};
Slot gSlots[kMaxFolders];
std::atomic<std::size_t> gUsed{0};
// Set before the removal reads the slots; a folder made after it is removed
// by its maker.
std::atomic<bool> gClosed{false};

// Folders the run made to hold a run folder (the job folder of the
// temporary folder), removed after it when nothing else is in them.
// Each with the device and inode it had when made: a folder someone put
// under its name since is not the run's to remove.
constexpr std::size_t kMaxParents = 16;
struct Parent {
  std::atomic<const char*> path{nullptr};
  std::atomic<dev_t> device{0};
  std::atomic<ino_t> inode{0};
};
Parent gParents[kMaxParents];
std::atomic<std::size_t> gParentsUsed{0};

// Descriptors held for the removal, so that a run that failed for want of
// descriptors still removes its folders; each is given up when needed.
constexpr int kReserves = 2;
std::atomic<int> gReserves[kReserves] = {-1, -1};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> byFolder;  // folder -> its run folder
  std::unordered_set<std::string> runFolders;
  // Paths taken out of their slots, kept: a signal handler may still read one.
  std::vector<const char*> retired;
};

// Never destroyed: a failing thread may still ask while statics go.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// A copy of `path` that is never freed: a signal handler may be reading it.
const char* lastingCopy(const std::string& path) {
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy != nullptr) std::memcpy(copy, path.c_str(), path.size() + 1);
  return copy;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The mount the folder open as `fd` is on.
unsigned long long mountOfFolder(int fd) { return mountOf(fd, "", AT_EMPTY_PATH); }

bool isDots(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// openat for a folder, giving up a held descriptor when the process has no
// other; async-signal-safe.
int openFolderAt(int at, const char* name) {
  for (int reserve = 0;; ++reserve) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || reserve == kReserves) return fd;
    const int held = gReserves[reserve].exchange(-1);
    if (held >= 0) ::close(held);
  }
}

// Removes every entry of the folder open as `fd` that is no folder, and every
// empty folder in it; true with the name of the `skip`+1-th folder left in
// `sub` when one is left (one that could not be emptied is skipped).
bool removeAllButFolders(int fd, int skip, char* sub) {
  alignas(struct dirent64) char buffer[4096];
  // Passes until one removes nothing: entries are removed as they are read.
  for (bool removed = true; removed;) {
    removed = false;
    int folders = 0;
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    for (long n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;)
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (isDots(name)) continue;
        if (::unlinkat(fd, name, 0) == 0 || ::unlinkat(fd, name, AT_REMOVEDIR) == 0) {
          removed = true;
          continue;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) continue;
        if (folders++ == skip) {
          std::memcpy(sub, name, std::strlen(name) + 1);
          return true;
        }
      }
  }
  return false;
}

// Removes everything in the folder open as `root`, however deep, with a
// bounded number of descriptors: past kDepth levels, or when the process has
// no descriptor to spare, the shallowest held level is let go and the walk
// starts again from the top once below it is done. Never leaves the
// mount `root` is on (a folder mounted inside is not the run's to empty).
// Async-signal-safe.
void emptyTree(int root) {
  constexpr int kDepth = 16;
  struct Level {
    int fd;
    int skip;  // folders in it that could not be removed
    char name[NAME_MAX + 1];
  };
  Level levels[kDepth];
  levels[0].fd = root;
  levels[0].skip = 0;
  const unsigned long long mount = mountOfFolder(root);
  int depth = 0;
  bool cut = false;  // levels[1] is no child of levels[0]
  auto letGoOfTheShallowest = [&] {
    ::close(levels[1].fd);
    std::memmove(&levels[1], &levels[2], sizeof(Level) * static_cast<std::size_t>(depth - 1));
    --depth;
    cut = true;
  };
  // Bounded: a writer that keeps making files cannot hold the run's end.
  for (long steps = 0; steps < (1L << 22); ++steps) {
    Level& here = levels[depth];
    char sub[NAME_MAX + 1];
    if (removeAllButFolders(here.fd, here.skip, sub)) {
      int fd = openFolderAt(here.fd, sub);
      if (fd < 0 && (errno == EMFILE || errno == ENFILE) && depth >= 2) {
        letGoOfTheShallowest();
        fd = openFolderAt(levels[depth].fd, sub);
      }
      if (fd >= 0 && mountOfFolder(fd) != mount) {
        ::close(fd);
        fd = -1;
      }
      if (fd < 0) {
        ++levels[depth].skip;
        continue;
      }
      if (depth + 1 == kDepth) letGoOfTheShallowest();
      ++depth;
      levels[depth].fd = fd;
      levels[depth].skip = 0;
      std::memcpy(levels[depth].name, sub, sizeof sub);
      continue;
    }
    if (depth == 0) return;
    // Nothing is left in `here` but what cannot be removed: it goes, from
    // its parent, or from the top again when its parent was let go.
    ::close(here.fd);
    if (depth == 1 && cut) {
      depth = 0;
      cut = false;
      levels[0].skip = 0;
      continue;
    }
    if (::unlinkat(levels[depth - 1].fd, here.name, AT_REMOVEDIR) != 0) ++levels[depth - 1].skip;
    --depth;
  }
  for (; depth > 0; --depth) ::close(levels[depth].fd);
}

// The name under which `folder` (its status `self`) is in the folder open as
// `parent`: `expected` when that is it, else found by a look through
// `parent` (it was renamed); false when it is not there.
bool nameIn(int parent, const struct stat& self, const char* expected, char* name) {
  struct stat st;
  if (::fstatat(parent, expected, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, self)) {
    std::memcpy(name, expected, std::strlen(expected) + 1);
    return true;
  }
  alignas(struct dirent64) char buffer[4096];
  if (::lseek(parent, 0, SEEK_SET) != 0) return false;
  for (long n; (n = ::getdents64(parent, buffer, sizeof buffer)) > 0;)
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_ino != self.st_ino || isDots(entry->d_name)) continue;
      if (::fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, self)) {
        std::memcpy(name, entry->d_name, std::strlen(entry->d_name) + 1);
        return true;
      }
    }
  return false;
}

// Renames the run folder of `slot` away (a writer holding its name then
// finds nothing there) and removes it with what it holds, wherever it is
// now; async-signal-safe.
void removeFolder(Slot& slot) {
  const int fd = slot.fd.exchange(-1);
  if (fd < 0) return;
  const char* path = slot.path.load();
  struct stat self;
  if (path == nullptr || ::fstat(fd, &self) != 0) {
    ::close(fd);
    return;
  }
  const char* slash = std::strrchr(path, '/');
  const char* expected = slash != nullptr ? slash + 1 : path;
  static constexpr char kGone[] = ".removing";
  const int parent = openFolderAt(fd, "..");
  char name[NAME_MAX + 1];
  bool found = parent >= 0 && nameIn(parent, self, expected, name);
  if (found) {
    char gone[NAME_MAX + 1];
    const std::size_t length = std::strlen(name);
    if (length + sizeof kGone <= sizeof gone) {
      std::memcpy(gone, name, length);
      std::memcpy(gone + length, kGone, sizeof kGone);
      if (::renameat(parent, name, parent, gone) == 0) std::memcpy(name, gone, length + sizeof kGone);
    }
  }
  emptyTree(fd);
  ::close(fd);
  if (found) ::unlinkat(parent, name, AT_REMOVEDIR);
  if (parent >= 0) ::close(parent);
}

// One folder by whatever spelling names it.
std::string resolved(const std::string& folder) {
  const std::string path = resolvedFolder(folder);
  return path.empty() ? folder : path;
}

}  // namespace

std::string runFolderIn(const std::string& given) {
  const std::string folder = resolved(given);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (gClosed.load()) {
    errno = EPERM;
    return {};
  }
  if (r.runFolders.count(folder) != 0) return folder;
  if (auto found = r.byFolder.find(folder); found != r.byFolder.end()) return found->second;
  for (std::atomic<int>& reserve : gReserves)
    if (reserve.load() < 0) reserve.store(::open("/", O_PATH | O_CLOEXEC));
  std::string path = joinPath(folder, std::string(kRunFolderPrefix) + "XXXXXX");
  if (::mkdtemp(path.data()) == nullptr) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const std::size_t i = fd < 0 ? kMaxFolders : gUsed.fetch_add(1);
  const char* copy = i < kMaxFolders ? lastingCopy(path) : nullptr;
  if (copy == nullptr) {
    const int error = fd < 0 ? errno : EMFILE;
    if (fd >= 0) ::close(fd);
    ::rmdir(path.c_str());
    errno = error;
    return {};
  }
  gSlots[i].path.store(copy);
  gSlots[i].fd.store(fd);
  // Listed, then checked: a removal that began before it was listed (and so
  // may not see it) has closed the list by then, and leaves it to us.
  if (gClosed.load()) {
    removeFolder(gSlots[i]);
    errno = EPERM;
    return {};
  }
  r.byFolder.emplace(folder, path);
  r.runFolders.insert(path);
  return path;
}

void removeWhenEmpty(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return;
  const std::size_t i = gParentsUsed.fetch_add(1);
  if (i >= kMaxParents) return;
  gParents[i].device.store(st.st_dev);
  gParents[i].inode.store(st.st_ino);
  gParents[i].path.store(lastingCopy(folder));
}

bool inRunFolder(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.runFolders.count(folderOf(path)) != 0;
}

void removeRunFolders() noexcept {
  gClosed.store(true);
  const std::size_t used = std::min(gUsed.load(), kMaxFolders);
  for (std::size_t i = 0; i < used; ++i) removeFolder(gSlots[i]);
  const std::size_t parents = std::min(gParentsUsed.load(), kMaxParents);
  for (std::size_t i = 0; i < parents; ++i) {
    const char* folder = gParents[i].path.load();
    struct stat st;
    if (folder != nullptr && ::lstat(folder, &st) == 0 && st.st_dev == gParents[i].device.load() &&
        st.st_ino == gParents[i].inode.load())
      ::rmdir(folder);
  }
}

void reopenRunFolders() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.byFolder.clear();
  r.runFolders.clear();
  for (std::size_t i = 0, used = std::min(gUsed.load(), kMaxFolders); i < used; ++i) {
    r.retired.push_back(gSlots[i].path.exchange(nullptr));
    if (const int fd = gSlots[i].fd.exchange(-1); fd >= 0) ::close(fd);
  }
  for (std::size_t i = 0, used = std::min(gParentsUsed.load(), kMaxParents); i < used; ++i)
    r.retired.push_back(gParents[i].path.exchange(nullptr));
  gUsed.store(0);
  gParentsUsed.store(0);
  gClosed.store(false);
}
