// RegionFuzzer.cpp: libFuzzer target over region strings, as --interval and --shard take them, and as a file of them. Built and run by
// run_ref_fuzzer.sh beside it; not part of the test executables.
#include "../RefInputFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)reffuzz::exerciseRegions(data, size);
  return 0;
}
