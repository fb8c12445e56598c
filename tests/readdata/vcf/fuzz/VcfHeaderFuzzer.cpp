// VcfHeaderFuzzer.cpp: libFuzzer entry over a VCF header's text. Built and run
// by run_vcf_fuzzer.sh beside it; not part of the test executables.
#include "../VcfFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)vcffuzz::exerciseVcfHeader(data, size);
  return 0;
}
