// SamReadBackFuzzer.cpp: libFuzzer entry over the aligner's SAM text that the
// SV calling reads back. Built and run by run_sv_fuzzers.sh beside it; not
// part of the test executables.
#include "../SamReadBackFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)svtest::exerciseSamReadBack(data, size);
  return 0;
}
