// ProcessorFeaturesTest.cpp: the loader's record of the extensions against
// the compiler's own probe.
#include "base/system/ProcessorFeatures.h"

#include <gtest/gtest.h>

// A feature mapped to the wrong record would send the CRC or the
// Smith-Waterman fill down a path the processor cannot run, or keep it off
// the fast one.
TEST(ProcessorFeaturesTest, AgreesWithTheCompilersProbe) {
  __builtin_cpu_init();
  struct Case {
    ProcessorFeature feature;
    bool expected;
    const char* name;
  };
  const Case cases[] = {
      {ProcessorFeature::kAvx2, __builtin_cpu_supports("avx2") != 0, "avx2"},
      {ProcessorFeature::kPclmul, __builtin_cpu_supports("pclmul") != 0, "pclmul"},
      {ProcessorFeature::kSsse3, __builtin_cpu_supports("ssse3") != 0, "ssse3"},
      {ProcessorFeature::kSse41, __builtin_cpu_supports("sse4.1") != 0, "sse4.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processorSupports(c.feature), c.expected);
  }
}
