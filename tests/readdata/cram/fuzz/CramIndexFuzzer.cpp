// CramIndexFuzzer.cpp: libFuzzer target over loading and querying a .crai held
// in memory (built by run_cram_index_fuzzer.sh, not by CMake). An index that
// loads must have a table of the CRAM's references and answer queries with
// entries inside the file: anything else stops the run.
#include "readdata/cram/CramIndexFuzzBody.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (craifuzz::loadAndQuery(data, size) < -1) std::abort();
  return 0;
}
