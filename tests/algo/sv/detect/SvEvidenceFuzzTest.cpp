// SvEvidenceFuzzTest.cpp: a bounded, deterministic random-mutation run over
// lines of the SV evidence files (the libFuzzer target in fuzz/ runs the same
// body without bounds): the written lines are taken, damaged ones are refused
// or stay lines of the format, nothing crashes.
#include "SvEvidenceFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "testutil/FileText.h"
#include "testutil/TextEdits.h"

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
    const std::string m = fuzzutil::editText(round % 2 ? data : mates, rng, std::string_view(kBytes, sizeof kBytes - 1), '9', 12);
    const svtest::EvidenceTaken t = exercise(m);
    taken += t.data + t.mates;
  }
  testing::internal::GetCapturedStderr();
  // Some damage keeps a line of the format (a base for another): those were
  // taken; most is refused.
  EXPECT_GT(taken, kRounds / 20);
  EXPECT_LT(taken, kRounds * 2);
}
