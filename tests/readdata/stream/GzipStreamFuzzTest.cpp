// GzipStreamFuzzTest.cpp: a bounded, deterministic random-mutation run over
// gzip files of one and of two members (the libFuzzer target in fuzz/ runs the
// same body without bounds).
#include "readdata/stream/StreamFuzzBody.h"
#include "readdata/stream/StreamFuzzTest.h"

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One gzip member of `bytes` of text.
std::string member(const TempDir& dir, std::size_t bytes, unsigned seed) {
  const std::string path = dir.file("m.gz");
  {
    GzipHandle out(openIOHandle(path.c_str(), "w"), 6);
    const std::string data = sampleData(bytes, seed);
    EXPECT_EQ(out.write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(out.close(), 0);
  }
  return readFile(path);
}

}  // namespace

TEST(GzipStreamFuzzTest, MutatedStreamsReadOrFailCleanly) {
  TempDir dir;
  const std::string one = member(dir, 5000, 3), two = member(dir, 300, 4) + member(dir, 20000, 5);
  std::vector<std::vector<uint8_t>> seeds = {{one.begin(), one.end()}, {two.begin(), two.end()}};
  for (const auto& s : seeds) ASSERT_TRUE(streamfuzz::exerciseGzipBytes(s.data(), s.size()));
  std::mt19937 rng(20240615);
  int sound = 0;
  const int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<uint8_t> m = seeds[rng() % seeds.size()];
    streamfuzz::mutate(m, rng);
    sound += streamfuzz::exerciseGzipBytes(m.data(), m.size());
  }
  // Damage is seen: a gzip trailer checks every byte of its member.
  EXPECT_LT(sound, kRounds / 20);
}
