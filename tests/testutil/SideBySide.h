// SideBySide.h: independent jobs of a test (runs of the tool) on several
// threads at once.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Calls `job(i)` once for every i below `count`, on as many threads as there
// are cores, at most `maxThreads`; returns when all are done.
inline void sideBySide(std::size_t count, unsigned maxThreads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < count;) job(i);
  };
  std::vector<std::thread> workers;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, std::max(maxThreads, 1u));
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
}
