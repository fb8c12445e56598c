// BamRecordFuzzer.cpp: libFuzzer entry over one BAM record's bytes. Built and run
// by run_bam_record_fuzzer.sh beside it; not part of the test executables.
#include "../BamRecordFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  bamtest::exerciseRecordBytes(data, size);
  return 0;
}
