// ProcessorFeatures.cpp: the extensions as the C library's loader recorded them.
#include "base/system/ProcessorFeatures.h"

#include <sys/platform/x86.h>

bool processorSupports(ProcessorFeature feature) {
  // "Active": present and usable, the operating system saving the state the
  // extension needs (the YMM registers for AVX2).
  switch (feature) {
    case ProcessorFeature::kAvx2:
      return CPU_FEATURE_ACTIVE(AVX2);
    case ProcessorFeature::kPclmul:
      return CPU_FEATURE_ACTIVE(PCLMULQDQ);
    case ProcessorFeature::kSsse3:
      return CPU_FEATURE_ACTIVE(SSSE3);
    case ProcessorFeature::kSse41:
      return CPU_FEATURE_ACTIVE(SSE4_1);
  }
  return false;
}
