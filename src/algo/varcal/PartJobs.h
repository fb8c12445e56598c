// PartJobs.h: how the mixture's parallel steps cut their data into parts of
// `partSize` and run one job per part, shared by training and scoring.
#pragma once
#include "base/ThreadCoop.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <future>
#include <vector>

namespace varcal {

// Resizes `v` to `n` as resize(n, 0.0) does. Fresh memory costs a page fault
// at the first touch of each 4 KiB page, tens of microseconds on a virtual
// machine and taken one at a time however many threads fault, so zeroing the
// training's buffers of a hundred megabytes stalled the calling thread for
// most of a second. A buffer that grows is asked for 2 MiB pages instead where
// Linux allows them (only a hint: without them nothing else changes).
inline void resizeLargeBuffer(std::vector<double>& v, std::size_t n) {
  if (n > v.capacity()) {
    std::vector<double> grown;
    grown.reserve(n);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(grown.data());
    const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (start + n * sizeof(double)) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    grown.assign(v.begin(), v.end());
    v.swap(grown);
  }
  v.resize(n, 0.0);
}

// The number of parts of `n` data (one empty part when n is 0).
inline int partCount(int n, int partSize) { return (n - 1) / partSize + 1; }
inline int partBegin(int partSize, int p) { return static_cast<int>(static_cast<long long>(p) * partSize); }
inline int partEnd(int n, int partSize, int p) {
  const long long end = static_cast<long long>(p + 1) * partSize;
  return end < n ? static_cast<int>(end) : n;
}

// Runs job(from, to, p) for every part: on `pool`, then waits with
// waitFutures (the first failure in part order is rethrown once all ended);
// inline in part order when `pool` is null. Every job must write only memory
// of its own part.
template <class Job>
void runParts(thread_coop* pool, int n, int partSize, const Job& job) {
  const int parts = partCount(n, partSize);
  if (pool == nullptr) {
    for (int p = 0; p < parts; ++p) job(partBegin(partSize, p), partEnd(n, partSize, p), p);
    return;
  }
  std::vector<std::future<void>> futures;
  futures.reserve(parts);
  for (int p = 0; p < parts; ++p) {
    const int from = partBegin(partSize, p), to = partEnd(n, partSize, p);
    futures.push_back(pool->submit([&job, from, to, p] { job(from, to, p); }));
  }
  waitFutures(pool, futures);
}

}  // namespace varcal
