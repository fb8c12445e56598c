// RefSeqFuzzer.cpp: libFuzzer target over a RefSeq gene table. Built and run by
// run_ref_fuzzer.sh beside it; not part of the test executables.
#include "../RefInputFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)reffuzz::exerciseRefSeq(data, size);
  return 0;
}
