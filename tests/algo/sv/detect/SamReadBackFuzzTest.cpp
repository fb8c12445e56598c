// SamReadBackFuzzTest.cpp: a bounded, deterministic random-mutation run over
// the aligner's SAM text (the libFuzzer target in fuzz/ runs the same body
// without bounds): the sound text is read back, damaged lines end the
// read-back or stay SAM lines, nothing crashes.
#include "SamReadBackFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "testutil/TextEdits.h"

namespace {

std::string line(const std::string& name, int flag, const std::string& rname, long pos, int mapq = 60) {
  return name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
         std::to_string(mapq) + "\t50M\t*\t0\t0\tACGTACGT\tIIIIIIII\n";
}

}  // namespace

TEST(SamReadBackFuzzTest, MutatedLinesAreReadOrEndTheReadBack) {
  const std::string sam = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:20000\n" + line("RS_chr1_0", 0, "chr1", 5100) +
                          line("RS_chr1_0", 256, "chr_2", 90) + line("RS_chr1_1", 16, "chr1", 11950) +
                          line("IS_chr1_0", 0, "chr1", 2300) + line("DS_chr1_0", 0, "chr1", 2600) +
                          line("DD_L_0", 0, "chr1", 1970) + line("DD_R_0", 0, "chr1", 2600) +
                          line("ID_L_0", 0, "chr1", 1900) + line("ID_R_0", 16, "chr1", 2700) +
                          line("ID_R_0", 4, "*", 0, 0);
  auto exercise = [](const std::string& m) {
    return svtest::exerciseSamReadBack(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  };
  testing::internal::CaptureStderr();  // unknown read name prefixes are reported
  ASSERT_TRUE(exercise(sam));
  std::mt19937 rng(1228);
  const char kBytes[] = "0123456789-_\t\n *ACGT:LR\0\xff";
  int read = 0;
  const int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string m = fuzzutil::editText(sam, rng, std::string_view(kBytes, sizeof kBytes - 1), '9', 20);
    read += exercise(m);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(read, kRounds / 20);
  EXPECT_LT(read, kRounds);
}
