// ScoreFileFuzzTest.cpp: a bounded, deterministic random-mutation run over the
// data lines of a score info file (the libFuzzer target in fuzz/ runs the
// same body without bounds): damaged records fail the load with their
// message, sound ones load, nothing crashes.
#include "ScoreFileFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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
    std::string m = lines;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !m.empty(); ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 5) {
        case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
        case 1: m[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 2: m.erase(at, 1 + rng() % 6); break;
        case 3: m.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]); break;
        default: m.insert(at, std::string(1 + rng() % 12, '9')); break;
      }
    }
    loaded += exercise(m);
  }
  EXPECT_GT(loaded, kRounds / 20);
  EXPECT_LT(loaded, kRounds);
}
