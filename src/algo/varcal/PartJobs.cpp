// PartJobs.cpp: growing the mixture's large buffers.
#include "algo/varcal/PartJobs.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace varcal {

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Pages faulted in by one job: one 2 MiB page, so that even the buffers of a
// few tens of megabytes spread evenly over the threads.
constexpr std::uintptr_t kFaultChunk = kHugePage;

struct Pages {
  std::uintptr_t from, to;  // page-aligned
};

void adviseHugePages(std::uintptr_t start, std::uintptr_t end) {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = end & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

// Faults the pages in for writing; their contents do not change.
void faultIn(const Pages& pages) {
#ifdef MADV_POPULATE_WRITE
  if (madvise(reinterpret_cast<void*>(pages.from), pages.to - pages.from, MADV_POPULATE_WRITE) == 0) return;
#endif
  // Older kernels: one write per page. The pages lie wholly inside unused
  // capacity, so no other thread writes them meanwhile.
  for (std::uintptr_t p = pages.from; p < pages.to; p += kPage) {
    volatile char* byte = reinterpret_cast<char*>(p);
    *byte = *byte;
  }
}

}  // namespace

void resizeLargeBuffers(const std::vector<std::vector<double>*>& buffers, std::size_t n, thread_coop* pool) {
  std::vector<std::vector<double>> grown(buffers.size());
  std::vector<Pages> chunks;
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    if (n <= buffers[b]->capacity()) continue;
    grown[b].reserve(n);
    const auto start = reinterpret_cast<std::uintptr_t>(grown[b].data());
    const std::uintptr_t end = start + n * sizeof(double);
    adviseHugePages(start, end);
    // Whole pages only: the buffer may share its first and last page.
    const std::uintptr_t last = end & ~(kPage - 1);
    for (std::uintptr_t from = (start + kPage - 1) & ~(kPage - 1); from < last;) {
      const std::uintptr_t to = std::min((from & ~(kFaultChunk - 1)) + kFaultChunk, last);
      chunks.push_back({from, to});
      from = to;
    }
  }
  runTasks(pool, chunks.size(), [&chunks](std::size_t k) { faultIn(chunks[k]); });
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    std::vector<double>& v = *buffers[b];
    if (grown[b].capacity() != 0) {
      grown[b].assign(v.begin(), v.end());
      v.swap(grown[b]);
    }
    v.resize(n, 0.0);
  }
}

}  // namespace varcal
