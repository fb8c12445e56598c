// CpuFeatures.h: whether the processor runs the SSE4.1 and AVX pair-HMM
// engines, read through CPUID and XGETBV.
#pragma once
#include <cstdint>

namespace pairhmm {

// What CPUID and XGETBV report. `readXcr0` runs XGETBV of register 0; it is
// only called once OSXSAVE has been seen, as the instruction faults otherwise.
struct CpuIdReport {
  uint32_t maxBasicLeaf = 0;  // leaf 0, EAX
  uint32_t leaf1Ecx = 0;      // leaf 1, ECX (0 when leaf 1 is not there)
  uint64_t (*readXcr0)() = nullptr;
};

CpuIdReport readCpuId();  // of this processor

// SSE4.1: ECX bit 19. AVX: OSXSAVE (ECX bit 27), then XCR0 bits 1 and 2 (the
// operating system saves the SSE and AVX registers), then AVX (ECX bit 28).
bool sse41Usable(const CpuIdReport& cpu);
bool avxUsable(const CpuIdReport& cpu);

// Throw std::runtime_error "SSE4.1 instructions are not supported" / "AVX
// instructions are not supported" when this processor lacks the set.
void requireSse41();
void requireAvx();

// Sets flush-to-zero (MXCSR bit 15) on the calling thread, leaving the other
// bits as they were.
void setFlushToZero();

}  // namespace pairhmm
