// DARAredHaplotyperCohortTest.cpp: the joint genotyper on the Haplotyper's
// own gVCFs of a simulated cohort (reads aligned by bwa mem): genotypes
// against the truth beside the Haplotyper's single-sample VCFs, every site
// of any sample genotyped in all, and one output for any threads, shards and
// merged sharded runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_COHORT_FIXTURE;
const std::string kScripts = std::string(KESTROVA_TEST_DATA) + "/algo/vcall/joint/";
const std::vector<std::string> kSamples{"S1", "S2", "S3", "S4"};

std::string fixture(const std::string& name) { return kFixture + "/" + name; }

class DARAredHaplotyperCohortTest : public ::testing::Test {
 protected:
  // Each sample's Haplotyper VCF (S.vcf.gz) and gVCF (S.g.vcf.gz), written
  // by one run, once per test process.
  static void SetUpTestSuite() {
    dir_ = new TempDir("darareded_cohort");
    for (const std::string& s : kSamples) {
      ToolResult r = runTool(KESTROVA_BINARY, {"-t", "4", "-r", fixture("ref.fa"), "-i", fixture(s + ".bam"), "--algo",
                                               "Haplotyper", file(s + ".vcf.gz"), "--algo", "Haplotyper",
                                               "--emit_mode", "gvcf", file(s + ".g.vcf.gz")});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return dir_->file(name); }

  // DARAreded on the four gVCFs with `driver` options first.
  static ToolResult joint(std::vector<std::string> driver, const std::string& out) {
    driver.insert(driver.end(), {"-r", fixture("ref.fa"), "--algo", "DARAreded"});
    for (const std::string& s : kSamples) driver.insert(driver.end(), {"-v", file(s + ".g.vcf.gz")});
    driver.push_back(file(out));
    return runTool(KESTROVA_BINARY, driver);
  }

  static std::string records(const std::string& out) { return commandOutput("bcftools view -H " + file(out)); }

  static TempDir* dir_;
};

TempDir* DARAredHaplotyperCohortTest::dir_ = nullptr;

}  // namespace

TEST_F(DARAredHaplotyperCohortTest, GenotypesAgreeWithTheTruthAtLeastAsWellAsSingleSampleVcfs) {
  ToolResult r = joint({"-t", "4"}, "joint.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string singles;
  for (const std::string& s : kSamples) singles += " " + file(s + ".vcf.gz");
  const std::vector<std::string> score = splitLines(commandOutput("python3 " + kScripts + "score_joint_calls.py " +
                                                                  fixture("truth.vcf") + " " + file("joint.vcf.gz") +
                                                                  singles));
  ASSERT_EQ(score.size(), kSamples.size() + 2);
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    std::istringstream in(score[i]);
    std::string sample;
    int joint = 0, single = 0, sites = 0;
    in >> sample >> joint >> single >> sites;
    EXPECT_EQ(sample, kSamples[i]);
    EXPECT_GE(joint, single) << score[i];
    EXPECT_GE(joint, sites - 2) << score[i];
  }
  // Every site a single-sample VCF calls is in the joint output, and no
  // genotype of the joint output is left uncalled.
  EXPECT_EQ(score[kSamples.size()], "missing 0");
  EXPECT_EQ(score[kSamples.size() + 1], "nocalls 0");

  // S2's SNP under S1's homozygous deletion: S1 carries the spanning
  // deletion there.
  const std::string text = records("joint.vcf.gz");
  const std::size_t star = text.find("c1\t1003\t.\tG\tA,*\t");
  ASSERT_NE(star, std::string::npos) << text;
  const std::string line = text.substr(star, text.find('\n', star) - star);
  EXPECT_NE(line.find("\t2/2:"), std::string::npos) << line;

  // bcftools reads the whole file and its statistics.
  CommandResult view = runCommand("bcftools view " + file("joint.vcf.gz") + " 2>&1 >/dev/null");
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.out, "");
  EXPECT_NE(commandOutput("bcftools view -h " + file("joint.vcf.gz")).find("\tS1\tS2\tS3\tS4\n"), std::string::npos);
  EXPECT_NE(commandOutput("bcftools stats " + file("joint.vcf.gz")).find("number of indels:"), std::string::npos);
}

TEST_F(DARAredHaplotyperCohortTest, SameOutputForAnyThreadsShardsAndMergedShardedRuns) {
  ASSERT_EQ(joint({"-t", "1"}, "one.vcf.gz").status, 0);
  const std::string one = records("one.vcf.gz");
  EXPECT_GT(splitLines(one).size(), 30u);
  ASSERT_EQ(joint({"-t", "8"}, "eight.vcf.gz").status, 0);
  EXPECT_SAME_TEXT(records("eight.vcf.gz"), one);
  // Shard borders every 97th base, and inside S1's deletion at c1:1001-1005
  // (under S2's SNP at 1003) and the deletion at c1:2381-2385.
  int k = 0;
  for (const char* shards : {"97/13", "1002/5", "2383/5"}) {
    const std::string out = "t8_" + std::to_string(k++) + ".vcf.gz";
    ToolResult r = joint({"-t", "8", "--traverse_param", shards}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_TEXT(records(out), one) << shards;
  }

  // Partial outputs cut inside the deletions and right after the insertion
  // anchored at c1:3699, merged by a run without inputs.
  std::vector<std::string> merge{"--algo", "DARAreded", "--merge", file("merged.vcf.gz")};
  k = 0;
  for (const char* shard : {"c1:1-1002", "c1:1003-2383", "c1:2384-3699", "c1:3700-5000", "c2"}) {
    const std::string part = "part" + std::to_string(k++) + ".vcf.gz";
    ToolResult r = joint({"--shard", shard, "-t", "3"}, part);
    ASSERT_EQ(r.status, 0) << r.err;
    merge.push_back(file(part));
  }
  ToolResult m = runTool(KESTROVA_BINARY, merge);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_SAME_TEXT(records("merged.vcf.gz"), one);
}
