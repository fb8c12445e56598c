// CoverageFileFuzzer.cpp: libFuzzer entry over the bytes of one coverage file.
// Built and run by run_sv_fuzzers.sh beside it; not part of the test
// executables.
#include "../CoverageFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)svtest::exerciseCoverageFile(data, size);
  return 0;
}
