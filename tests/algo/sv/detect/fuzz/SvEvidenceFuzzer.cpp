// SvEvidenceFuzzer.cpp: libFuzzer entry over the lines of an SV evidence
// file. Built and run by run_sv_fuzzers.sh beside it; not part of the test
// executables.
#include "../SvEvidenceFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)svtest::exerciseEvidenceLines(data, size);
  return 0;
}
