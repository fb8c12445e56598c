// PanelFileFuzzer.cpp: libFuzzer entry over one panel-of-normals HDF5 file.
// Built and run by run_cnv_fuzzers.sh beside it; not part of the test
// executables.
#include "../PanelFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  cnvtest::exercisePanelFile(data, size);
  return 0;
}
