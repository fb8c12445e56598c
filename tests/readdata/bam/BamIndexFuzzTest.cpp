// BamIndexFuzzTest.cpp: a bounded, deterministic random-mutation run over real
// .bai files (the libFuzzer target in fuzz/ runs the same body without bounds).
#include "readdata/bam/BamIndexFuzzBody.h"

#include "testutil/ByteEdits.h"
#include "testutil/FileText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

TEST(BamIndexFuzzTest, MutatedIndexesLoadOrFailCleanly) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/";
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* f : {"readdata/bam/short.bam.bai", "readdata/bam/long.bam.bai", "readdata/bam/overlap.bam.bai",
                        "driver/backwards.bam.bai"}) {
    const std::string bytes = readFile(data + f);
    seeds.emplace_back(bytes.begin(), bytes.end());
    ASSERT_TRUE(bamtest::exerciseBaiBytes(seeds.back().data(), seeds.back().size())) << f;
  }
  // Values that counts and bin numbers meet at their limits.
  static const uint32_t kWords[] = {0, 1, 2, 0xffffffffu, 0x80000000u, 0x7fffffffu, 37448, 37449, 37450, 4681, 32768,
                                    32769};
  std::mt19937 rng(20240611);
  int loaded = 0;
  const int kRounds = 20000;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<uint8_t> m = seeds[rng() % seeds.size()];
    fuzzutil::editBytes(m, rng, kWords, true);  // a 32-bit field at a word boundary set to a limit
    loaded += bamtest::exerciseBaiBytes(m.data(), m.size());
  }
  // Some damage leaves a sound index (an offset moved within the file): those
  // were queried in full.
  EXPECT_GT(loaded, kRounds / 50);
  EXPECT_LT(loaded, kRounds);
}
