// ModelPayloadFuzzer.cpp: libFuzzer entry over one opened model payload: its
// first byte picks the tumor-normal model JSON, a forest document or a
// LightGBM text. Built and run by run_model_fuzzers.sh beside it; not part of
// the test executables.
#include "../ModelFuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  modeltest::exerciseModelPayload(data, size);
  return 0;
}
