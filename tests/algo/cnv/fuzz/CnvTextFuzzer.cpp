// CnvTextFuzzer.cpp: libFuzzer entry over one copy-number text file, its first
// byte picking the reader. Built and run by run_cnv_fuzzers.sh beside it; not
// part of the test executables.
#include "../CnvTextFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  cnvtest::exerciseCnvText(data, size);
  return 0;
}
