// HeapTuningTest.cpp: a worker thread's own heap, and the main heap's growth, are
// advised for huge pages.
#include "base/system/HeapTuning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The VmFlags line of the mapping in /proc/self/smaps that holds `p`.
std::string mappingFlags(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::istringstream head(line);
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0)
      return line + " ";
  }
  return "";
}

// Why a huge-page check cannot be made here, or empty.
std::string hugePageCheckSkipped() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "the sanitizer's allocator replaces malloc and never asks for huge pages";
#endif
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "glibc.malloc."))
    return "malloc tuned by the user";
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
    return "no transparent huge pages in this kernel";
  return "";
}

}  // namespace

TEST(HeapTuningTest, WorkerThreadHeapAskedForHugePages) {
  const std::string skipped = hugePageCheckSkipped();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  std::string flags;
  std::thread worker([&flags] {
    adviseHugeThreadHeap();
    void* p = std::malloc(1000);
    flags = mappingFlags(p);
    std::free(p);
  });
  worker.join();
  EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
}

// Start-up's large tables come from the main heap, past its growth at the
// call; without the advice they would be first-touched a 4 KiB page at a time.
TEST(HeapTuningTest, MainHeapGrowthAskedForHugePages) {
  const std::string skipped = hugePageCheckSkipped();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  keepFreedHeapMemory();
  auto* p = static_cast<char*>(std::malloc(16 << 20));
  ASSERT_NE(p, nullptr);
  const std::string flags = mappingFlags(p + (8 << 20));
  std::free(p);
  EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
}
