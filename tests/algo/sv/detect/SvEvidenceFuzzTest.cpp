// SvEvidenceFuzzTest.cpp: a bounded, deterministic random-mutation run over
// lines of the SV evidence files (the libFuzzer target in fuzz/ runs the same
// body without bounds): the written lines are taken, damaged ones are refused
// or stay lines of the format, nothing crashes.
#include "SvEvidenceFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testutil/FileText.h"

TEST(SvEvidenceFuzzTest, MutatedLinesAreTakenOrRefused) {
  const std::string data = readFile(std::string(KESTROVA_TEST_DATA) + "/algo/sv/golden_data.txt");
  const std::string mates = readFile(std::string(KESTROVA_TEST_DATA) + "/algo/sv/golden_mat.txt");
  auto exercise = [](const std::string& m) {
    return svtest::exerciseEvidenceLines(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  };
  testing::internal::CaptureStderr();  // letters other than ACGT are reported as they are packed
  const svtest::EvidenceTaken all = exercise(data + mates);
  EXPECT_EQ(all.data, 2);
  EXPECT_EQ(all.mates, 3);
  std::mt19937 rng(1226);
  const char kBytes[] = "0123456789-;=\t\n *LRACGTN.x\0\xff";
  int taken = 0;
  const int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    std::string m = round % 2 ? data : mates;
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
    const svtest::EvidenceTaken t = exercise(m);
    taken += t.data + t.mates;
  }
  testing::internal::GetCapturedStderr();
  // Some damage keeps a line of the format (a base for another): those were
  // taken; most is refused.
  EXPECT_GT(taken, kRounds / 20);
  EXPECT_LT(taken, kRounds * 2);
}
