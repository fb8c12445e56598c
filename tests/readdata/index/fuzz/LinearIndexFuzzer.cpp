// LinearIndexFuzzer.cpp: libFuzzer entry over the bytes of one linear .idx
// file. Built and run by run_linear_index_fuzzer.sh beside it; not part of the
// test executables.
#include "../IndexFuzzBody.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {
indexfuzz::Files* files = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loaders print one line per refused file: kept out of the fuzzer's own
  // output (libFuzzer and the sanitizers write to the descriptor directly).
  stderr = std::fopen("/dev/null", "w");
  // A memory file system where there is one: each input is written to a file.
  static std::string dir =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/idx_fuzz." + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::atexit([] { std::filesystem::remove_all(dir); });
  files = new indexfuzz::Files(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  indexfuzz::exerciseIdxBytes(*files, data, size);
  return 0;
}
