// HeapTuning.cpp: heap settings of the process.
#include "base/system/HeapTuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool userTunedMalloc() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, "glibc.malloc.") != nullptr;
}

}  // namespace

void keepFreedHeapMemory() {
  if (userTunedMalloc()) return;
  constexpr int kMiB = 1 << 20;
  // Setting any of these turns off glibc's own moving mmap threshold.
  mallopt(M_MMAP_THRESHOLD, 64 * kMiB);
  mallopt(M_TRIM_THRESHOLD, 256 * kMiB);
  mallopt(M_TOP_PAD, 64 * kMiB);
  // The main heap grows from the program break, where huge pages are only
  // given on request: one growth now, padded as above, and the request for
  // it. Start-up builds its tables of a draft assembly's contigs there.
  void* grow = std::malloc(kMiB);
  if (grow == nullptr) return;
  void* top = sbrk(0);
  if (grow < top) adviseHugePages(grow, static_cast<std::size_t>(static_cast<char*>(top) - static_cast<char*>(grow)));
  std::free(grow);
}

void adviseHugePages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (begin + bytes) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

void adviseHugeThreadHeap() {
  if (userTunedMalloc()) return;
  // glibc gives a thread's arena a heap mapped at a multiple of its largest
  // size (64 MiB on 64-bit systems), grown in place; the main arena grows from
  // the program break instead, below every mapping.
  constexpr std::uintptr_t kHeapSpan = std::uintptr_t{64} << 20;
  void* probe = std::malloc(1);
  if (probe == nullptr) return;
  if (probe > sbrk(0)) {
    const auto heap = reinterpret_cast<std::uintptr_t>(probe) & ~(kHeapSpan - 1);
    adviseHugePages(reinterpret_cast<void*>(heap), kHeapSpan);
  }
  std::free(probe);
}
