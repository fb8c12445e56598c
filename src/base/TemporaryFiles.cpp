// TemporaryFiles.cpp: the process-wide record of temporary paths.
#include "base/TemporaryFiles.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Record {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> paths;  // path -> order of recording
  std::uint64_t next = 0;
  bool removed = false;
};

// Never destroyed: a failing thread may clean up while static destructors run.
Record& record() {
  static Record* r = new Record;
  return *r;
}

}  // namespace

void addTemporaryFile(const std::string& path) {
  Record& r = record();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (r.removed) {
    // The process is ending after its clean-up: the file must not be made,
    // and one made just before it was recorded goes now.
    (void)std::remove(path.c_str());
    static std::condition_variable never;
    never.wait(lock, [] { return false; });
  }
  r.paths.emplace(path, r.next++);
}

void dropTemporaryFile(const std::string& path) {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.paths.erase(path);
}

void removeTemporaryFiles() {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.removed = true;
  std::map<std::uint64_t, const std::string*, std::greater<>> newestFirst;
  for (const auto& [path, order] : r.paths) newestFirst.emplace(order, &path);
  for (const auto& [order, path] : newestFirst) (void)std::remove(path->c_str());
  r.paths.clear();
}
