// PartJobs.cpp: growing the mixture's large buffers, and the steps run in
// chunks with their sums kept in part order.
#include "algo/varcal/PartJobs.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/system/HeapTuning.h"

namespace varcal {

namespace {

constexpr std::uintptr_t kPage = 4096;
// Pages faulted in by one job: one 2 MiB page, so that even the buffers of a
// few tens of megabytes spread evenly over the threads.
constexpr std::uintptr_t kFaultChunk = std::uintptr_t{2} << 20;

struct Pages {
  std::uintptr_t from, to;  // page-aligned
};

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
    adviseHugePages(grown[b].data(), n * sizeof(double));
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

namespace {

constexpr int kChunksPerPart = 16;

// The summing state of one part. Only the thread that set `busy` sums and
// moves `next`; the others only mark their chunks done.
struct SumChain {
  std::mutex mutex;
  int next = 0;     // the first chunk not yet summed
  bool busy = false;
  std::vector<char> done;
};

}  // namespace

void runChunkedParts(thread_coop* pool, int n, int partSize, const std::function<void(int, int)>& compute,
                     const std::function<void(int, int, int)>& sum, const std::function<void(int)>& finish) {
  const int parts = partCount(n, partSize);
  const int chunk = (partSize - 1) / kChunksPerPart + 1;
  std::vector<SumChain> chains(parts);
  int most = 0;
  for (int p = 0; p < parts; ++p) {
    const int length = partEnd(n, partSize, p) - partBegin(partSize, p);
    chains[p].done.assign(length > 0 ? (length - 1) / chunk + 1 : 1, 0);
    most = std::max(most, static_cast<int>(chains[p].done.size()));
  }
  struct Chunk {
    int part, index;
  };
  std::vector<Chunk> order;
  for (int c = 0; c < most; ++c)
    for (int p = 0; p < parts; ++p)
      if (c < static_cast<int>(chains[p].done.size())) order.push_back({p, c});
  auto bounds = [&](int p, int c) {
    const int from = partBegin(partSize, p) + c * chunk;
    return std::pair<int, int>(from, std::min(from + chunk, partEnd(n, partSize, p)));
  };
  runTasks(pool, order.size(), [&](std::size_t t) {
    const int p = order[t].part;
    const auto [from, to] = bounds(p, order[t].index);
    compute(from, to);
    SumChain& chain = chains[p];
    const int count = static_cast<int>(chain.done.size());
    {
      std::lock_guard<std::mutex> lock(chain.mutex);
      chain.done[order[t].index] = 1;
      if (chain.busy || chain.next != order[t].index) return;
      chain.busy = true;
    }
    for (;;) {
      const auto [sumFrom, sumTo] = bounds(p, chain.next);
      sum(p, sumFrom, sumTo);
      std::lock_guard<std::mutex> lock(chain.mutex);
      if (++chain.next == count) break;
      if (!chain.done[chain.next]) {
        chain.busy = false;
        return;
      }
    }
    finish(p);
  });
}

}  // namespace varcal
