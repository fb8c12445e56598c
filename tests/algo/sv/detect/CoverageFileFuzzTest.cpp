// CoverageFileFuzzTest.cpp: a bounded, deterministic random-mutation run over
// a coverage file (the libFuzzer target in fuzz/ runs the same body without
// bounds): a file of whole counts within its contig is answered, one cut,
// grown or holding a negative count is refused, nothing crashes.
#include "CoverageFileFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

TEST(CoverageFileFuzzTest, MutatedFilesAreAnsweredOrRefused) {
  std::string counts;
  for (std::int32_t i = 0; i < 4096; ++i) {
    const std::int32_t v = 20 + i % 13;
    counts.append(reinterpret_cast<const char*>(&v), 4);
  }
  auto exercise = [](const std::string& m) {
    return svtest::exerciseCoverageFile(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  };
  ASSERT_EQ(exercise(counts), 7);
  std::mt19937 rng(1227);
  int whole = 0;
  const int kRounds = 600;
  for (int round = 0; round < kRounds; ++round) {
    std::string m = counts;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !m.empty(); ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 5) {
        case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
        case 1: m[at | 3] = static_cast<char>(0x80 | rng()); break;  // a negative count
        case 2: m.erase(at, 1 + rng() % 6); break;
        case 3: m.resize(at); break;
        default: m.append(4 * (1 + rng() % 3), '\0'); break;  // past the contig
      }
    }
    whole += exercise(m) == 7;
  }
  EXPECT_GT(whole, kRounds / 20);
  EXPECT_LT(whole, kRounds);
}
