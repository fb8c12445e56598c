// HeapTuning.cpp: heap settings of the process.
#include "base/HeapTuning.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

void keepFreedHeapMemory() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, "glibc.malloc.") != nullptr) return;
  constexpr int kMiB = 1 << 20;
  // Setting any of these turns off glibc's own moving mmap threshold.
  mallopt(M_MMAP_THRESHOLD, 64 * kMiB);
  mallopt(M_TRIM_THRESHOLD, 256 * kMiB);
  mallopt(M_TOP_PAD, 64 * kMiB);
}
