// VcfHeaderFuzzTest.cpp: a bounded, deterministic run of seeded damage over
// real headers (the libFuzzer target in fuzz/ runs the same body without
// bounds): the check refuses or takes each, the header model reads each, and
// what the check takes is written back as a header the check takes again.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/TextMutations.h"
#include "readdata/vcf/VcfFuzzBody.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"

namespace {

// Header texts: this system's fixtures, and the conformance suite's when the
// third-party data are there.
std::vector<std::string> seedHeaders() {
  std::vector<std::string> texts;
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/";
  std::vector<std::string> paths = {data + "algo/annotator/phaser/truth.vcf", data + "readdata/index/idx/golden.vcf"};
  if (haveSharedTestData())
    for (const char* name : {"complexfile_passed_000.vcf", "passed_meta_info.vcf", "passed_meta_format.vcf",
                             "passed_meta_alt.vcf", "passed_meta_contig.vcf", "passed_meta_pedigree.vcf"})
      paths.push_back(sharedTestData("hts-specs/test/vcf/4.2/passed/") + name);
  for (const std::string& p : paths) {
    std::string header;
    for (const std::string& l : texttest::lines(readFile(p)))
      if (!l.empty() && l[0] == '#') header += l + "\n";
    texts.push_back(header);
  }
  return texts;
}

}  // namespace

TEST(VcfHeaderFuzzTest, DamagedHeadersAreRefusedOrReadAndWrittenAsTheyWereTaken) {
  const std::vector<std::string> seeds = seedHeaders();
  for (const std::string& s : seeds) {
    SCOPED_TRACE(s.substr(0, 200));
    ASSERT_TRUE(vcffuzz::exerciseVcfHeader(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  std::mt19937 rng(1361);
  int accepted = 0;
  const int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string m = texttest::mutate(seeds[rng() % seeds.size()], rng, 1);
    accepted += vcffuzz::exerciseVcfHeader(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  }
  // Damage to free text passes; damage to a definition or the columns does not.
  EXPECT_GT(accepted, kRounds / 10);
  EXPECT_LT(accepted, kRounds * 9 / 10);
}
