// VcfRecordFuzzTest.cpp: a bounded, deterministic run of seeded damage over the
// records of real files (the libFuzzer target in fuzz/ runs the same body
// without bounds): each damaged file is indexed by this system's indexer and
// read whole through the windowed reader, or refused, and never read outside
// its text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/TextMutations.h"
#include "readdata/vcf/VcfFuzzBody.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/SharedTestData.h"

namespace {

// Whole files, with the number of header lines each has.
std::vector<std::pair<std::string, std::size_t>> seedFiles() {
  std::vector<std::string> texts;
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/";
  texts.push_back(readFile(data + "algo/annotator/phaser/truth.vcf"));
  // Four samples, every kind of allele, AD and GQ: the first 120 records.
  std::string calls;
  int n = 0;
  for (const std::string& l : texttest::lines(commandOutput("zcat " + data + "algo/metrics/vc/calls.vcf.gz")))
    if (l[0] == '#' || ++n <= 120) calls += l + "\n";
  texts.push_back(calls);
  if (haveSharedTestData())
    for (const char* name : {"4.2/passed/passed_body_alt.vcf", "4.2/passed/passed_body_format.vcf",
                             "4.2/passed/passed_body_info.vcf", "4.3/passed/passed_body_samples.vcf"})
      texts.push_back(readFile(sharedTestData("hts-specs/test/vcf/") + name));
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const std::string& t : texts) {
    std::size_t header = 0;
    for (const std::string& l : texttest::lines(t)) header += !l.empty() && l[0] == '#';
    out.emplace_back(t, header);
  }
  return out;
}

}  // namespace

TEST(VcfRecordFuzzTest, DamagedRecordsAreRefusedOrReadWithinTheirText) {
  const auto seeds = seedFiles();
  for (const auto& [text, header] : seeds) {
    SCOPED_TRACE(text.substr(0, 200));
    ASSERT_GT(vcffuzz::exerciseVcfFile(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0);
  }
  std::mt19937 rng(1362);
  int read = 0, refused = 0;
  const int kRounds = 600;
  for (int round = 0; round < kRounds; ++round) {
    const auto& [text, header] = seeds[rng() % seeds.size()];
    const std::string m = texttest::mutate(text, rng, header);
    (vcffuzz::exerciseVcfFile(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()) >= 0 ? read : refused) += 1;
  }
  EXPECT_GT(read, kRounds / 20);
  EXPECT_GT(refused, kRounds / 4);
}
