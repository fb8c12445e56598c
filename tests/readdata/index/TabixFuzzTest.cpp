// TabixFuzzTest.cpp: a bounded, deterministic random-mutation run over .tbi
// contents this program writes (the libFuzzer target in fuzz/ runs the same
// body without bounds).
#include "readdata/index/IndexFuzzBody.h"
#include "readdata/index/IndexFuzzTest.h"

#include "readdata/stream/BGZFHandle.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The uncompressed content of the .tbi of records spread over three contigs
// and several bins, saved as built (`fullIndex`) or with its bins folded.
std::vector<uint8_t> tbiContent(const TempDir& dir, bool full) {
  GenomeIndex::Param param;
  param.fullIndex = full;
  Tabix index(param);
  index.setContigs({{"chr1", 0, 1000000}, {"chr2", 0, 1000000}, {"chr3", 0, 100}});
  std::int64_t offset = 0x10000;
  for (const char* contig : {"chr1", "chr2"}) {
    auto ci = index.newContigIndex(contig);
    ci->setOffset(offset);
    for (std::uint32_t pos = 100; pos < 900000; pos += 37000) {
      offset += 0x8000 + pos % 7;  // into later blocks, and within them
      ci->add(pos, pos + (pos % 3 == 0 ? 200000 : 50), offset);
    }
    index.addContigIndex(std::move(ci));
  }
  const std::string data = dir.file("seed.vcf.gz");
  EXPECT_TRUE(index.save(data));
  auto in = std::make_unique<BGZFHandle>(openIOHandle((data + ".tbi").c_str(), "r"), -1);
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  for (ssize_t n; (n = in->read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

}  // namespace

TEST(TabixFuzzTest, MutatedIndexesLoadOrFailCleanly) {
  TempDir dir;
  indexfuzz::Files files(dir.path());
  std::vector<std::vector<uint8_t>> seeds = {tbiContent(dir, true), tbiContent(dir, false)};
  for (const auto& s : seeds) ASSERT_TRUE(indexfuzz::exerciseTbiBytes(files, s.data(), s.size()));
  std::mt19937 rng(20240612);
  int loaded = 0;
  const int kRounds = 4000;
  testing::internal::CaptureStderr();  // one line per refused file
  for (int round = 0; round < kRounds; ++round) {
    std::vector<uint8_t> m = seeds[rng() % seeds.size()];
    indexfuzz::mutate(m, rng);
    loaded += indexfuzz::exerciseTbiBytes(files, m.data(), m.size());
  }
  testing::internal::GetCapturedStderr();
  // Most damage is seen; an offset moved within its limits loads and is
  // queried in full.
  EXPECT_GT(loaded, 0);
  EXPECT_LT(loaded, kRounds / 2);
}
