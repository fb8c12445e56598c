// HTTPResponseFuzzer.cpp: libFuzzer entry over one server answer as the
// client reads it. Built and run by run_http_response_fuzzer.sh beside it; not
// part of the test executables.
#include <cstdlib>

#include "../HTTPResponseFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!httptest::exerciseResponseBytes(data, size)) std::abort();
  return 0;
}
