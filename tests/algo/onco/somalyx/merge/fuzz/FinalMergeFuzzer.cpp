// FinalMergeFuzzer.cpp: libFuzzer entry over the data lines Somalyx's final
// merge copies. Built and run by run_final_merge_fuzzer.sh beside it; not
// part of the test executables.
#include "../FinalMergeFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)somalyxtest::exerciseFinalMergeLines(data, size);
  return 0;
}
