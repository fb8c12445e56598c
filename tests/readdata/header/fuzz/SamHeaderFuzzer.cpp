// SamHeaderFuzzer.cpp: libFuzzer entry over the check and parse of a SAM header
// text (see run_sam_header_fuzzer.sh).
#include "readdata/header/SamHeaderFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)headertest::exerciseHeaderText(data, size);
  return 0;
}
