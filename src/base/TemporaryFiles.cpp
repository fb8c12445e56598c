// TemporaryFiles.cpp: unique temporary file names, and the process-wide
// record of temporary paths.
#include "base/TemporaryFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

struct Record {
  // Shared by the scopes that make files, taken whole by the clean-up.
  std::shared_mutex making;
  bool removed = false;  // written under `making` held whole
  std::mutex mutex;      // guards what follows
  std::unordered_map<std::string, std::uint64_t> paths;  // path -> order of recording
  std::uint64_t next = 0;
};

// Never destroyed: a failing thread may clean up while static destructors run.
Record& record() {
  static Record* r = new Record;
  return *r;
}

// The calling thread's open scopes: only the outermost holds the lock.
thread_local int tScopes = 0;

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
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.paths.emplace(path, r.next++);
}

void dropTemporaryFile(const std::string& path) {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.paths.erase(path);
}

void removeTemporaryFiles() {
  Record& r = record();
  std::unique_lock<std::shared_mutex> whole(r.making);
  r.removed = true;
  std::lock_guard<std::mutex> lock(r.mutex);
  std::map<std::uint64_t, const std::string*, std::greater<>> newestFirst;
  for (const auto& [path, order] : r.paths) newestFirst.emplace(order, &path);
  for (const auto& [order, path] : newestFirst) (void)std::remove(path->c_str());
  r.paths.clear();
}

std::string makeTemporaryFile(const std::string& dir, const std::string& file, int suffixLength) {
  if (dir.empty()) return file;
  std::size_t slash = file.find_last_of("/\\");
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  std::size_t suffix = std::min<std::size_t>(static_cast<std::size_t>(std::max(suffixLength, 0)), base.size());
  std::string path = dir + "/" + base.substr(0, base.size() - suffix) + "_XXXXXX" +
                     base.substr(base.size() - suffix);
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix));
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}
