// GzipStreamFuzzer.cpp: libFuzzer entry over the bytes of one gzip file. Built
// and run by run_gzip_stream_fuzzer.sh beside it; not part of the test
// executables.
#include "../StreamFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  streamfuzz::exerciseGzipBytes(data, size);
  return 0;
}
