// FastaFuzzer.cpp: libFuzzer target over FASTA bytes beside the index of the undamaged reference. Built and run by
// run_ref_fuzzer.sh beside it; not part of the test executables.
#include "../RefInputFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)reffuzz::exerciseFasta(data, size);
  return 0;
}
