// BamIndexFuzzer.cpp: libFuzzer entry over the bytes of one .bai file. Built and
// run by run_bam_index_fuzzer.sh beside it; not part of the test executables.
#include "../BamIndexFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  bamtest::exerciseBaiBytes(data, size);
  return 0;
}
