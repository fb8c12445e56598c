// BedFuzzer.cpp: libFuzzer target over a BED file (any interval file: the kind is read from its lines). Built and run by
// run_ref_fuzzer.sh beside it; not part of the test executables.
#include "../RefInputFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)reffuzz::exerciseIntervalFile(data, size);
  return 0;
}
