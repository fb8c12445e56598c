// CpuFeatures.cpp: CPUID and XGETBV for the choice of pair-HMM engines. Built
// for the baseline instruction set, so the checks themselves run anywhere.
#include "algo/pairhmm/CpuFeatures.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <stdexcept>

namespace pairhmm {

namespace {

// Collects the processor's feature bits in a report, decides on SSE4.1 and AVX from that report
// alone, and throws when the running processor lacks the set. The report carries XGETBV as a
// function pointer instead of its result, which lets avxUsable look at OSXSAVE before the
// instruction runs.
uint64_t xgetbv0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

CpuIdReport readCpuId() {
  CpuIdReport cpu;
  cpu.readXcr0 = xgetbv0;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  cpu.maxBasicLeaf = a;
  if (a != 0) {
    __cpuid(1, a, b, c, d);
    cpu.leaf1Ecx = c;
  }
  return cpu;
}

bool sse41Usable(const CpuIdReport& cpu) { return cpu.maxBasicLeaf != 0 && (cpu.leaf1Ecx & (1u << 19)); }

bool avxUsable(const CpuIdReport& cpu) {
  if (cpu.maxBasicLeaf == 0 || !(cpu.leaf1Ecx & (1u << 27))) return false;
  if (!cpu.readXcr0 || (cpu.readXcr0() & 6) != 6) return false;
  return (cpu.leaf1Ecx & (1u << 28)) != 0;
}

void requireSse41() {
  // Worked out once, on the first call, and kept for the process; later calls skip CPUID but still
  // throw when the answer was no.
  static const bool ok = sse41Usable(readCpuId());
  if (!ok) throw std::runtime_error("SSE4.1 instructions are not supported");
}

void requireAvx() {
  static const bool ok = avxUsable(readCpuId());
  if (!ok) throw std::runtime_error("AVX instructions are not supported");
}

void setFlushToZero() { _mm_setcsr(_mm_getcsr() | 0x8000u); }

}  // namespace pairhmm
