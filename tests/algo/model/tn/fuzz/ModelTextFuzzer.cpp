// ModelTextFuzzer.cpp: libFuzzer entry over the text of one model file (header
// lines, base64, envelope). Built and run by run_model_fuzzers.sh beside it;
// not part of the test executables.
#include "../ModelFuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  modeltest::exerciseModelText(data, size);
  return 0;
}
