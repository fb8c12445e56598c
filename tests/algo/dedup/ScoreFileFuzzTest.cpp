// ScoreFileFuzzTest.cpp: a bounded, deterministic random-mutation run over the
// data lines of a score info file (the libFuzzer target in fuzz/ runs the
// same body without bounds): damaged records fail the load with their
// message, sound ones load, nothing crashes.
#include "ScoreFileFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "testutil/TextEdits.h"

TEST(ScoreFileFuzzTest, MutatedRecordsLoadOrFailTheLoad) {
  const std::string lines =
      "chr1\t100\t*\t*\t*\t*\t*\t-7;140;300;163;12;r1\n"
      "chr1\t100\t*\t*\t*\t*\t*\t95;190;420;83;13;r2\n"
      "chr1\t250\t*\t*\t*\t*\t*\t300;351;0;99;1;read;with;semicolons\n"
      "chr2\t4000\t*\t*\t*\t*\t*\t12;88;15;16777215;2147483647;\n";
  auto exercise = [](const std::string& m) {
    return deduptest::exerciseScoreLines(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  };
  ASSERT_TRUE(exercise(lines));
  std::mt19937 rng(1225);
  const char kBytes[] = "0123456789-;\t\n x\0\xff";
  int loaded = 0;
  const int kRounds = 4000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string m = fuzzutil::editText(lines, rng, std::string_view(kBytes, sizeof kBytes - 1), '9', 12);
    loaded += exercise(m);
  }
  EXPECT_GT(loaded, kRounds / 20);
  EXPECT_LT(loaded, kRounds);
}
