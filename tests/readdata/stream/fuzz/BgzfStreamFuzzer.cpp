// BgzfStreamFuzzer.cpp: libFuzzer entry over the bytes of one BGZF file. Built
// and run by run_bgzf_stream_fuzzer.sh beside it; not part of the test
// executables.
#include "../StreamFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  streamfuzz::exerciseBgzfBytes(data, size);
  return 0;
}
