// ProcessorFeatures.h: instruction-set extensions that the processor and the
// operating system let the program use.
#pragma once

enum class ProcessorFeature { kAvx2, kPclmul, kSsse3, kSse41 };

// Read from what the C library's loader found when the program started: no
// CPUID of our own (each one traps to the hypervisor on a virtual machine),
// and no probe that every run would pay before main. Any thread may call it.
bool processorSupports(ProcessorFeature feature);
