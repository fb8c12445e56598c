// QCalTableFuzzer.cpp: libFuzzer entry over one recalibration table file.
// Built and run by run_qcal_table_fuzzer.sh beside it; not part of the test
// executables.
#include <cstdio>

#include "../QCalTableFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qcaltest::exerciseQCalTable(data, size);
  return 0;
}
