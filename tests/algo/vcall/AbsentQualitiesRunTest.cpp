// AbsentQualitiesRunTest.cpp: the germline callers on reads stored without
// base qualities (QUAL "*") call what they call on the same reads with every
// quality at the stated one, Phred 30; the haplotype BAM keeps such reads
// without qualities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/vcall/CallRecords.h"
#include "driver/RunTool.h"
#include "readdata/reads/Read.h"
#include "testutil/FileText.h"
#include "testutil/QualityRewrite.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

struct CallerCase {
  const char* label;
  std::vector<std::string> segment;  // the output's name last
};

const std::vector<CallerCase> kCases = {
    {"Haplotyper", {"Haplotyper", "hap.vcf.gz"}},
    {"HaplotyperGvcf", {"Haplotyper", "--emit_mode", "gvcf", "hap.g.vcf.gz"}},
    {"Germalyx", {"Germalyx", "germalyx.vcf.gz"}},
    {"Genotyper", {"Genotyper", "genotyper.vcf.gz"}},
};

// One run of every case on `bam`, its outputs in `dir`; the Haplotyper also
// writes its haplotype BAM.
void callAll(const TempDir& dir, const std::string& bam) {
  std::vector<std::string> args{"-t", "2", "-r", kFixture + "/ref.fa", "-i", bam};
  for (const CallerCase& c : kCases) {
    args.push_back("--algo");
    for (std::size_t i = 0; i + 1 < c.segment.size(); ++i) args.push_back(c.segment[i]);
    if (c.segment.size() == 2 && c.segment[0] == "Haplotyper") {
      args.push_back("--bam_output");
      args.push_back(dir.file("hap.bam"));
    }
    args.push_back(dir.file(c.segment.back()));
  }
  const ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string records(const std::string& vcf) { return commandOutput("bcftools view -H " + vcf); }

class CallerAbsentQualitiesRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("absent_quals");
    absent_ = new TempDir("absent_quals_runs");
    stated_ = new TempDir("stated_quals_runs");
    static_assert(kAbsentQualPhred == 30, "the stated copy below is written at 30");
    callAll(*absent_, rewriteQualities(kFixture + "/S1.bam", dir_->file("absent.bam"), -1));
    callAll(*stated_, rewriteQualities(kFixture + "/S1.bam", dir_->file("stated.bam"), kAbsentQualPhred));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete absent_;
    delete stated_;
  }
  static TempDir* dir_;
  static TempDir* absent_;
  static TempDir* stated_;
};

TempDir* CallerAbsentQualitiesRunTest::dir_ = nullptr;
TempDir* CallerAbsentQualitiesRunTest::absent_ = nullptr;
TempDir* CallerAbsentQualitiesRunTest::stated_ = nullptr;

}  // namespace

// Before, the two assembly callers wrote no variant at all at exit 0, and the
// Genotyper weighed every base at 255.
TEST_F(CallerAbsentQualitiesRunTest, CallsAsAtTheStatedQuality) {
  for (const CallerCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string name = c.segment.back();
    const std::string absent = records(absent_->file(name));
    std::size_t variants = 0;
    for (const CallRecord& r : parseCallRecords(absent))
      if (r.alt != "." && r.alt != "<NON_REF>") ++variants;
    // The fixture plants tens of SNPs and indels on g1.
    EXPECT_GT(variants, 20u);
    EXPECT_SAME_TEXT(absent, records(stated_->file(name)));
  }
}

// The haplotype BAM holds what it holds at the stated quality, but the reads
// it takes from the input are written as they came: without qualities,
// never at the stated quality.
TEST_F(CallerAbsentQualitiesRunTest, HaplotypeBamKeepsReadsWithoutQualities) {
  // The stated run's records with the QUAL of every input read made "*".
  const std::string stated = commandOutput("samtools view " + stated_->file("hap.bam") +
                                           " | awk 'BEGIN {OFS = \"\\t\"} $1 != \"HAPLOTYPE\" {$11 = \"*\"} {print}'");
  EXPECT_GT(splitLines(stated).size(), 100u);
  EXPECT_SAME_TEXT(commandOutput("samtools view " + absent_->file("hap.bam")), stated);
}
