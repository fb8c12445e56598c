// TemporaryFiles.cpp: unique temporary file names, and the process-wide
// record of temporary paths and of the indexes that go with them.
#include "base/TemporaryFiles.h"

#include "base/StagedOutputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// The paths themselves live in slots a signal handler can walk without a lock:
// each holds, copied when the path is recorded, the path and the indexes that
// go with it as C strings one after the other, ended by an empty one; or null.
constexpr std::size_t kSlotsPerChunk = 256;

struct SlotChunk {
  std::atomic<char*> slots[kSlotsPerChunk] = {};
  std::atomic<SlotChunk*> next{nullptr};  // chunks are never freed
};

// Reachable from a signal handler without running a static's initialisation.
std::atomic<SlotChunk*> firstChunk{nullptr};
// Set by the removal; from then on a dropped path's copy is left allocated,
// since a handler may be reading it.
std::atomic<bool> removing{false};

struct Record {
  // Shared by the scopes that make files, taken whole by the clean-up.
  std::shared_mutex making;
  bool removed = false;  // written under `making` held whole
  std::mutex mutex;      // guards what follows and every change to the slots
  std::unordered_map<std::string, std::atomic<char*>*> paths;
  std::unordered_set<std::string> made;  // of `paths`, those the run made exclusively
  std::unordered_map<std::string, std::vector<std::string>> indexes;  // by the path they go with
  std::vector<std::atomic<char*>*> freeSlots;
  SlotChunk* lastChunk = nullptr;

  std::atomic<char*>* takeSlot() {
    if (freeSlots.empty()) {
      auto* chunk = new SlotChunk;
      for (std::size_t i = kSlotsPerChunk; i-- > 0;) freeSlots.push_back(&chunk->slots[i]);
      if (lastChunk) lastChunk->next.store(chunk);
      else firstChunk.store(chunk);
      lastChunk = chunk;
    }
    std::atomic<char*>* slot = freeSlots.back();
    freeSlots.pop_back();
    return slot;
  }
};

// Never destroyed: a failing thread may clean up while static destructors run.
Record& record() {
  static Record* r = new Record;
  return *r;
}

// The calling thread's open scopes: only the outermost holds the lock.
thread_local int tScopes = 0;

// What a slot holds for `path`: see kSlotsPerChunk. Call with the record's
// mutex held.
char* slotText(const Record& r, const std::string& path) {
  std::vector<const std::string*> parts{&path};
  if (auto found = r.indexes.find(path); found != r.indexes.end())
    for (const std::string& index : found->second) parts.push_back(&index);
  std::size_t size = 1;
  for (const std::string* part : parts) size += part->size() + 1;
  char* text = static_cast<char*>(std::malloc(size));
  if (!text) throw std::bad_alloc();
  char* at = text;
  for (const std::string* part : parts) {
    std::memcpy(at, part->c_str(), part->size() + 1);
    at += part->size() + 1;
  }
  *at = '\0';
  return text;
}

// Frees what a slot held, unless a removal that may be reading it has begun.
void releaseSlotText(char* text) {
  // Sequentially consistent with the removal's store and loads: a removal
  // that could still read `text` has set `removing` before this load.
  if (!removing.load()) std::free(text);
}

// The string after `text` in a slot's list (async-signal-safe).
const char* nextSlotString(const char* text) {
  while (*text != '\0') ++text;
  return text + 1;
}

// Threads held by holdOtherThreads, each for good in holdThread.
std::atomic<int> heldThreads{0};

void holdThread(int) {
  heldThreads.fetch_add(1);
  for (;;) ::pause();
}

// Sends `signal` to every thread of the process but this one not yet in
// `sent` (of `count`, at most `capacity`), adding them; whether it found one.
// No allocation: a thread held already may hold the allocator's lock.
bool signalOtherThreads(int signal, pid_t* sent, std::size_t& count, std::size_t capacity) {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const pid_t self = ::gettid(), process = ::getpid();
  bool found = false;
  alignas(struct dirent64) char buffer[4096];
  for (ssize_t n; (n = ::getdents64(dir, buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      pid_t tid = 0;
      const char* end = entry->d_name + std::strlen(entry->d_name);
      if (std::from_chars(entry->d_name, end, tid).ptr != end || tid == self || count == capacity ||
          std::find(sent, sent + count, tid) != sent + count)
        continue;
      if (::tgkill(process, tid, signal) == 0) {
        sent[count++] = tid;
        found = true;
      }
    }
  ::close(dir);
  return found;
}

// Holds every other thread of the process in a signal handler, waiting (a
// second at most) for each to be held; a thread started meanwhile is held
// too. Call with nothing more to allocate before the process ends.
void holdOtherThreads() {
  const int signal = SIGRTMIN;
  struct sigaction action = {};
  action.sa_handler = holdThread;
  sigfillset(&action.sa_mask);
  if (::sigaction(signal, &action, nullptr) != 0) return;
  constexpr std::size_t kCapacity = 8192;
  static pid_t sent[kCapacity];
  std::size_t count = 0;
  int waits = 1000;  // of a millisecond each
  // Once every signalled thread is held, none is left to start another.
  while (signalOtherThreads(signal, sent, count, kCapacity))
    while (heldThreads.load() < static_cast<int>(count)) {
      if (waits-- == 0) return;
      const timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

TemporaryFileScope::TemporaryFileScope() {
  if (tScopes++ > 0) return;
  Record& r = record();
  r.making.lock_shared();
  if (r.removed) {
    // The process is ending after its clean-up: nothing more may be made.
    std::mutex idle;
    std::unique_lock<std::mutex> lock(idle);
    std::condition_variable never;
    never.wait(lock, [] { return false; });
  }
}

TemporaryFileScope::~TemporaryFileScope() {
  if (--tScopes > 0) return;
  record().making.unlock_shared();
}

void TemporaryFileScope::add(const std::string& path) {
  // A staged output is written under a temporary name, recorded when it was
  // made: the file it replaces is never the run's to remove.
  if (isStagedOutput(path)) return;
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.paths.count(path) != 0) return;
  char* copy = slotText(r, path);
  std::atomic<char*>* slot = r.takeSlot();
  slot->store(copy);
  r.paths.emplace(path, slot);
}

void TemporaryFileScope::addMade(const std::string& path) {
  add(path);
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.paths.count(path) != 0) r.made.insert(path);
}

void dropTemporaryFile(const std::string& path) {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.paths.find(path);
  if (it == r.paths.end()) return;
  std::atomic<char*>* slot = it->second;
  r.paths.erase(it);
  r.made.erase(path);
  r.freeSlots.push_back(slot);
  releaseSlotText(slot->exchange(nullptr));
}

void removeIndexWithFile(const std::string& path, const std::string& index) {
  if (isStagedOutput(path)) return;
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string>& list = r.indexes[path];
  if (std::find(list.begin(), list.end(), index) != list.end()) return;
  list.push_back(index);
  if (auto recorded = r.paths.find(path); recorded != r.paths.end())
    releaseSlotText(recorded->second->exchange(slotText(r, path)));
}

void removeTemporaryFilesFromSignal() noexcept {
  removing.store(true);
  for (SlotChunk* c = firstChunk.load(); c; c = c->next.load())
    for (std::atomic<char*>& slot : c->slots)
      if (const char* path = slot.load())
        for (const char* file = path; *file != '\0'; file = nextSlotString(file)) (void)::unlink(file);
  // Then the directories, emptied above: nested ones go before their parent
  // because the passes repeat until one removes nothing.
  for (bool again = true; again;) {
    again = false;
    for (SlotChunk* c = firstChunk.load(); c; c = c->next.load())
      for (std::atomic<char*>& slot : c->slots)
        if (const char* path = slot.load(); path && ::rmdir(path) == 0) again = true;
  }
}

namespace {

// The removal, with every file being made recorded first (the scopes are all
// over) and none made after it; `holdingThreads` for removeTemporaryFilesBeforeExit.
void removeRecorded(bool holdingThreads) {
  Record& r = record();
  std::unique_lock<std::shared_mutex> whole(r.making);
  r.removed = true;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (holdingThreads) holdOtherThreads();
  removeTemporaryFilesFromSignal();
  // Nothing is freed where a held thread may hold the allocator's lock.
  if (holdingThreads) return;
  // The copies stay allocated (a crash handler may be reading them); the
  // process is ending.
  for (auto& [path, slot] : r.paths) {
    slot->store(nullptr);
    r.freeSlots.push_back(slot);
  }
  r.paths.clear();
  r.made.clear();
}

}  // namespace

void removeTemporaryFiles() { removeRecorded(false); }

void removeTemporaryFilesBeforeExit() { removeRecorded(true); }

std::string makeCompanionFile(const std::string& made, const std::string& suffix) {
  const std::string path = made + suffix;
  TemporaryFileScope making;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string();
  making.addMade(path);
  ::close(fd);
  return path;
}

std::string keepTemporaryFile(const std::string& made, const std::string& name) {
  std::string kept = made;
  if (!name.empty() && name != made && ::link(made.c_str(), name.c_str()) == 0) {
    ::unlink(made.c_str());
    kept = name;
  }
  dropTemporaryFile(made);
  return kept;
}

bool isTemporaryFile(const std::string& path) {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.made.count(path) != 0;
}

void removeTemporaryFile(const std::string& path) {
  if (isTemporaryFile(path)) {
    ::unlink(path.c_str());
    dropTemporaryFile(path);
  } else if (!runFilesGuarded() && isRegularFileOrAbsent(path)) {
    ::unlink(path.c_str());
  }
}

void removeOutputFile(const std::string& path) {
  if (!discardStagedOutput(path)) removeTemporaryFile(path);
}

bool isRegularFileOrAbsent(const std::string& path) {
  if (path.empty() || path == "-") return false;
  if (isStagedOutput(path)) return true;
  return placeOfOutput(path).kind == OutputPlace::Kind::kFile;
}

std::string makeTemporaryFile(const std::string& dir, const std::string& file, int suffixLength) {
  const std::size_t slash = file.find_last_of('/');
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::size_t suffix =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(suffixLength, 0)), base.size());
  std::string folder = dir;
  std::string hidden;
  if (folder.empty()) {
    // Beside the output, on its file system, where nothing of the user's is
    // named like it.
    folder = folderOf(placeOfOutput(file).target);
    // A stream's (/dev/stdout, /dev/fd/3) go in the current folder.
    if (folder == "/dev" || folder.starts_with("/dev/") || folder == "/proc" || folder.starts_with("/proc/"))
      folder = ".";
    if (!base.starts_with(".")) hidden = ".";
  }
  std::string path = (folder == "/" ? "" : folder) + "/" + hidden + base.substr(0, base.size() - suffix) +
                     "_XXXXXX" + base.substr(base.size() - suffix);
  TemporaryFileScope making;
  const int fd = ::mkstemps(path.data(), static_cast<int>(suffix));
  if (fd < 0) return std::string();
  making.addMade(path);
  ::close(fd);
  return path;
}
