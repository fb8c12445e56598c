// RunFolders.cpp: making the run's hidden folders and removing them whole.
#include "base/files/RunFolders.h"

#include "base/files/PathPlace.h"

#include <dirent.h>
#include <fcntl.h>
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
// copied when it is named and never freed.
constexpr std::size_t kMaxFolders = 4096;
std::atomic<const char*> gSlots[kMaxFolders];
std::atomic<std::size_t> gUsed{0};
// Set before the removal reads the slots; a folder made after it is removed
// by its maker.
std::atomic<bool> gClosed{false};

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

// A slot for `path`, or null when every slot is taken.
std::atomic<const char*>* takeSlot(const std::string& path) {
  const std::size_t i = gUsed.fetch_add(1);
  if (i >= kMaxFolders) return nullptr;
  // Never freed: a signal handler may be reading it.
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, path.c_str(), path.size() + 1);
  gSlots[i].store(copy);
  return &gSlots[i];
}

// Removes everything in the folder open as `fd`, nested folders first
// (`depth` of them at most); async-signal-safe.
void emptyFolder(int fd, int depth) {
  alignas(struct dirent64) char buffer[4096];
  // Passes until one finds nothing: entries are removed as they are read.
  for (bool removed = true; removed;) {
    removed = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    for (long n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;)
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (::unlinkat(fd, name, 0) == 0) {
          removed = true;
          continue;
        }
        if ((errno != EISDIR && errno != EPERM) || depth == 0) continue;
        const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        emptyFolder(inner, depth - 1);
        ::close(inner);
        if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
      }
  }
}

// Renames `path` away (a writer holding its name then finds nothing there)
// and removes it with what it holds; async-signal-safe.
void removeFolder(const char* path) {
  const std::size_t length = std::strlen(path);
  static constexpr char kGone[] = ".removing";
  char gone[4096];
  const char* at = path;
  if (length + sizeof kGone <= sizeof gone) {
    std::memcpy(gone, path, length);
    std::memcpy(gone + length, kGone, sizeof kGone);
    if (::rename(path, gone) == 0) at = gone;
  }
  const int fd = ::open(at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  emptyFolder(fd, 8);
  ::close(fd);
  ::rmdir(at);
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
  std::string path = joinPath(folder, std::string(kRunFolderPrefix) + "XXXXXX");
  if (::mkdtemp(path.data()) == nullptr) return {};
  // Listed, then checked: a removal that began before it was listed (and so
  // may not see it) has closed the list by then, and leaves it to us.
  if (takeSlot(path) == nullptr || gClosed.load()) {
    const int error = gClosed.load() ? EPERM : EMFILE;
    ::rmdir(path.c_str());
    errno = error;
    return {};
  }
  r.byFolder.emplace(folder, path);
  r.runFolders.insert(path);
  return path;
}

void adoptRunFolder(const std::string& given) {
  const std::string folder = resolved(given);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.runFolders.count(folder) != 0 || takeSlot(folder) == nullptr) return;
  r.runFolders.insert(folder);
}

bool inRunFolder(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.runFolders.count(folderOf(path)) != 0;
}

void removeRunFolders() noexcept {
  gClosed.store(true);
  const std::size_t used = std::min(gUsed.load(), kMaxFolders);
  // Nested folders (one made inside the temporary folder) go with their
  // parent, so order does not matter.
  for (std::size_t i = 0; i < used; ++i)
    if (const char* path = gSlots[i].load()) removeFolder(path);
}

void reopenRunFolders() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.byFolder.clear();
  r.runFolders.clear();
  for (std::size_t i = 0, used = std::min(gUsed.load(), kMaxFolders); i < used; ++i)
    r.retired.push_back(gSlots[i].exchange(nullptr));
  gUsed.store(0);
  gClosed.store(false);
}
