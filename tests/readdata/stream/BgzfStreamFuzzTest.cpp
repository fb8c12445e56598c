// BgzfStreamFuzzTest.cpp: a bounded, deterministic random-mutation run over
// BGZF files (the libFuzzer target in fuzz/ runs the same body without
// bounds).
#include "readdata/stream/StreamFuzzBody.h"
#include "readdata/stream/StreamFuzzTest.h"

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Text written in blocks of `blockData` bytes, with the end-of-file block.
std::vector<uint8_t> bgzfFile(const TempDir& dir, std::size_t bytes, std::size_t blockData) {
  const std::string path = dir.file("seed.gz");
  {
    auto out = openBgzf(path, "w");
    const std::string data = sampleData(bytes, 7);
    for (std::size_t at = 0; at < data.size(); at += blockData) {
      EXPECT_EQ(out->write(data.data() + at, std::min(blockData, data.size() - at)),
                static_cast<ssize_t>(std::min(blockData, data.size() - at)));
      EXPECT_EQ(out->flush(), 0);
    }
    EXPECT_EQ(out->close(), 0);
  }
  const std::string bytesRead = readFile(path);
  return {bytesRead.begin(), bytesRead.end()};
}

}  // namespace

TEST(BgzfStreamFuzzTest, MutatedStreamsReadOrFailCleanly) {
  TempDir dir;
  std::vector<std::vector<uint8_t>> seeds = {bgzfFile(dir, 3000, 400), bgzfFile(dir, 9000, 3000),
                                             bgzfFile(dir, 70000, 65280)};
  for (const auto& s : seeds) ASSERT_TRUE(streamfuzz::exerciseBgzfBytes(s.data(), s.size()));
  std::mt19937 rng(20240614);
  int sound = 0;
  const int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<uint8_t> m = seeds[rng() % seeds.size()];
    streamfuzz::mutate(m, rng);
    sound += streamfuzz::exerciseBgzfBytes(m.data(), m.size());
  }
  // A cut between blocks, or in the end-of-file block, still reads whole;
  // other damage is seen, CRC32 checking every byte of a block.
  EXPECT_GT(sound, 0);
  EXPECT_LT(sound, kRounds / 20);
}
