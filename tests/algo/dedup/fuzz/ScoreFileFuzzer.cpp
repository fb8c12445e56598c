// ScoreFileFuzzer.cpp: libFuzzer entry over the data lines of one score info
// file. Built and run by run_score_file_fuzzer.sh beside it; not part of the
// test executables.
#include "../ScoreFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  deduptest::exerciseScoreLines(data, size);
  return 0;
}
