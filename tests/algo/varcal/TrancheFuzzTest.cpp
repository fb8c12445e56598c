// TrancheFuzzTest.cpp: a bounded, deterministic run of seeded damage over
// tranche files (the libFuzzer target in fuzz/ runs the same body without
// bounds): each is refused, or read into tranches whose names a VCF can carry
// and which are written out as a file that reads back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/varcal/VarCalFuzzBody.h"
#include "readdata/vcf/TextMutations.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"

TEST(TrancheFuzzTest, DamagedTrancheFilesAreRefusedOrReadAsFilesThatRoundTrip) {
  std::vector<std::string> seeds = {
      "# Variant quality score tranches file\n# Version number 5\n"
      "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
      "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n"
      "90.00,1010,773,0.5211,0.5307,4.0168,VQSRTrancheSNP0.00to90.00,SNP,1123,1010,0.8994\n"
      "99.00,1111,1130,0.5345,0.5209,1.2550,VQSRTrancheSNP90.00to99.00,SNP,1123,1111,0.9893\n"
      "99.90,1121,1170,0.5314,0.5314,-0.6798,VQSRTrancheSNP99.00to99.90,SNP,1123,1121,0.9982\n"
      "100.00,1123,1696,0.5321,0.5089,-996.3813,VQSRTrancheSNP99.90to100.00,SNP,1123,1123,1.0000\n"};
  if (haveSharedTestData())
    for (const char* name : {"expected.AS.tranches", "expected.AS.alternate.tranches"})
      seeds.push_back(readFile(sharedTestData("gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/VQSR/") + name));
  for (const std::string& s : seeds)
    ASSERT_GT(varcalfuzz::exerciseTrancheFile(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 0);
  std::mt19937 rng(1363);
  int read = 0;
  const int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string m = texttest::mutate(seeds[rng() % seeds.size()], rng, 3);
    read += varcalfuzz::exerciseTrancheFile(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()) >= 0;
  }
  // A line dropped, doubled or moved leaves a file that reads; most damage does not.
  EXPECT_GT(read, kRounds / 20);
  EXPECT_LT(read, kRounds / 2);
}
