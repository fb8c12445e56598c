// FaiFuzzer.cpp: libFuzzer target over .fai bytes beside a fixed reference. Built and run by
// run_ref_fuzzer.sh beside it; not part of the test executables.
#include "../RefInputFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)reffuzz::exerciseFai(data, size);
  return 0;
}
