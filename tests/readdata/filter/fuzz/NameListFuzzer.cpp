// NameListFuzzer.cpp: libFuzzer entry over a read-name list. Built and run by
// run_name_list_fuzzer.sh beside it; not part of the test executables.
#include "../NameListFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  (void)filtertest::exerciseNameList(data, size);
  return 0;
}
