// VcfRecordFuzzer.cpp: libFuzzer entry over a whole VCF file (a header and its
// records), indexed and read through the windowed reader. Built and run by
// run_vcf_fuzzer.sh beside it; not part of the test executables.
#include "../VcfFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)vcffuzz::exerciseVcfFile(data, size);
  return 0;
}
