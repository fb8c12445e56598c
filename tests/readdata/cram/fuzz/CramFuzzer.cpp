// CramFuzzer.cpp: libFuzzer target over container, slice and record decoding
// of a CRAM file held in memory (built by run_cram_fuzzer.sh, not by CMake).
#include "readdata/cram/CramFuzzBody.h"

#include <cstdlib>
#include <memory>

#include "readdata/cram/CramRef.h"
#include "readdata/ref/FAHandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The conformance files' reference, when the runner names it.
  static std::unique_ptr<FAHandle> fa = [] {
    const char* path = std::getenv("CRAM_FUZZ_REF");
    return path ? std::make_unique<FAHandle>(path) : nullptr;
  }();
  static CramRef* ref = fa ? CramRef::instanceFor(fa.get()) : nullptr;
  cramfuzz::decodeAll(data, size, ref);
  return 0;
}
