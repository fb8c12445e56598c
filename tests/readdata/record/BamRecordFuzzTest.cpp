// BamRecordFuzzTest.cpp: a bounded, deterministic random-mutation run over real
// records (the libFuzzer target in fuzz/ runs the same body without bounds).
#include "readdata/bam/BamTestUtil.h"
#include "readdata/record/BamRecordFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The records of a BAM file as raw bytes (block_size, core, data).
std::vector<std::vector<uint8_t>> rawRecords(const std::string& path) {
  const std::vector<uint8_t> raw = bamtest::rawBam(path);
  std::size_t at = bamtest::firstRecordOffset(raw);
  std::vector<std::vector<uint8_t>> out;
  while (at + 4 <= raw.size()) {
    std::size_t size = 4 + bamtest::rawWord(raw, at);
    out.emplace_back(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + size));
    at += size;
  }
  return out;
}

}  // namespace

TEST(BamRecordFuzzTest, MutatedRecordsNeverReadOutsideThemselves) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
  auto records = rawRecords(data + "long.bam");
  auto shortRecords = rawRecords(data + "short.bam");
  records.insert(records.end(), shortRecords.begin(), shortRecords.begin() + 200);
  ASSERT_GT(records.size(), 300u);
  for (const auto& r : records) ASSERT_TRUE(bamtest::exerciseRecordBytes(r.data(), r.size()));

  std::mt19937 rng(20240607);
  int accepted = 0;
  const int kRounds = 6000;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<uint8_t> m = records[rng() % records.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % m.size();
      switch (rng() % 6) {
        case 0: m[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: m[at] = static_cast<uint8_t>(rng()); break;
        case 2: m.resize(std::max<std::size_t>(36, at)); break;  // cut
        case 3: {  // a length field of the core: name, CIGAR count, sequence length
          static const std::size_t kFields[] = {12, 16, 17, 20, 21, 22};
          m[kFields[rng() % 6]] = static_cast<uint8_t>(rng());
          break;
        }
        case 4: {  // an aux type letter or B-array count near the end
          if (m.size() <= 36) break;
          std::size_t back = 1 + rng() % std::min<std::size_t>(m.size() - 36, 64);
          m[m.size() - back] = static_cast<uint8_t>("AcCsSiIfZHBd\0\xff"[rng() % 14]);
          break;
        }
        default: m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
      }
    }
    accepted += bamtest::exerciseRecordBytes(m.data(), m.size());
  }
  // Some mutations keep a record sound (base or quality changes): those were
  // walked in full.
  EXPECT_GT(accepted, kRounds / 20);
  EXPECT_LT(accepted, kRounds);
}
