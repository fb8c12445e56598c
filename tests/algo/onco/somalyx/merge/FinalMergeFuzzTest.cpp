// FinalMergeFuzzTest.cpp: a bounded, deterministic random-mutation run over
// the lines Somalyx's final merge copies (the libFuzzer target in fuzz/ runs
// the same body without bounds): the sound lines are taken, damaged ones
// refused or still VCF records, nothing crashes.
#include "FinalMergeFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "testutil/TextEdits.h"

TEST(FinalMergeFuzzTest, MutatedLinesAreTakenOrRefused) {
  const std::string lines =
      "chr1\t1200\t.\tA\tG\t50\tPASS\tDP=40\tGT:AD\t0/1:20,20\t0/0:30,0\n"
      "chr1\t60000\tsv1\tN\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=61000;IMPRECISE;CIPOS=-20,20;CIEND=-30,30\tGT\t0/1\t0/0\n"
      "chr2\t49000\tbnd1\tC\tC[chr1:70000[\t33\tLowQual\tSVTYPE=BND\tGT\t0/1\t0/0\n";
  auto exercise = [](const std::string& m) {
    return somalyxtest::exerciseFinalMergeLines(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  };
  ASSERT_EQ(exercise(lines), 3);
  std::mt19937 rng(1231);
  const char kBytes[] = "0123456789-,;=:\t\n .ACGTN<>[]x\0\xff";
  int taken = 0;
  const int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string m = fuzzutil::editText(lines, rng, std::string_view(kBytes, sizeof kBytes - 1), '9', 12);
    taken += exercise(m);
  }
  // Lines the damage missed are taken; a damaged line is mostly refused.
  EXPECT_GT(taken, kRounds);
  EXPECT_LT(taken, kRounds * 3);
}
