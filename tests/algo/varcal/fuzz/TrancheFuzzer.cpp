// TrancheFuzzer.cpp: libFuzzer entry over a tranche file. Built and run by
// run_varcal_fuzzer.sh beside it; not part of the test executables.
#include "../VarCalFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)varcalfuzz::exerciseTrancheFile(data, size);
  return 0;
}
