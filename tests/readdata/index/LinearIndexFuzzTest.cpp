// LinearIndexFuzzTest.cpp: a bounded, deterministic random-mutation run over
// the golden .idx files (the libFuzzer target in fuzz/ runs the same body
// without bounds).
#include "readdata/index/IndexFuzzBody.h"
#include "readdata/index/IndexFuzzTest.h"

#include "testutil/FileText.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

TEST(LinearIndexFuzzTest, MutatedIndexesLoadOrFailCleanly) {
  TempDir dir;
  indexfuzz::Files files(dir.path());
  const std::string golden = std::string(KESTROVA_TEST_DATA) + "/readdata/index/idx/";
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* f : {"linear.idx", "linear_full.idx", "tree.idx"}) {
    const std::string bytes = readFile(golden + f);
    ASSERT_EQ(readFile(golden + "golden.vcf"), indexfuzz::kGoldenVcf);
    seeds.emplace_back(bytes.begin(), bytes.end());
    ASSERT_TRUE(indexfuzz::exerciseIdxBytes(files, seeds.back().data(), seeds.back().size())) << f;
  }
  std::mt19937 rng(20240613);
  int loaded = 0;
  const int kRounds = 6000;
  testing::internal::CaptureStderr();  // one line per refused file
  for (int round = 0; round < kRounds; ++round) {
    std::vector<uint8_t> m = seeds[rng() % seeds.size()];
    indexfuzz::mutate(m, rng);
    loaded += indexfuzz::exerciseIdxBytes(files, m.data(), m.size());
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(loaded, kRounds / 50);
  EXPECT_LT(loaded, kRounds);
}

// The inputs on which the fuzz target stopped load or fail as any other.
TEST(LinearIndexFuzzTest, FuzzerFindingsFailCleanly) {
  TempDir dir;
  indexfuzz::Files files(dir.path());
  const std::string findings = std::string(KESTROVA_TEST_DATA) + "/readdata/index/fuzz_findings/";
  for (const char* name : {"interval_at_the_largest_offset.idx"}) {
    SCOPED_TRACE(name);
    const std::string bytes = readFile(findings + name);
    ASSERT_FALSE(bytes.empty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(indexfuzz::exerciseIdxBytes(files, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    testing::internal::GetCapturedStderr();
  }
}
