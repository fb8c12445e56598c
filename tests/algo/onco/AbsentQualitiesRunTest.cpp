// AbsentQualitiesRunTest.cpp: the tumor-normal callers on reads stored
// without base qualities (QUAL "*") call what they call on the same reads
// with every quality at the stated one, Phred 30.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "readdata/reads/Read.h"
#include "testutil/FileText.h"
#include "testutil/QualityRewrite.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

#ifdef KESTROVA_SOMATIC_FIXTURE
namespace {

const std::string kFixture = KESTROVA_SOMATIC_FIXTURE;
// The first 30 kb of the planted set.
const std::string kStretch = "h1:1-30000";

// The records of each caller's VCF of one run over the pair `tag`.
std::string calls(const TempDir& dir, const std::string& tag) {
  const std::string tumor = dir.file(tag + "_tumor.bam"), normal = dir.file(tag + "_normal.bam");
  CommandResult r = runCommand(std::string(KESTROVA_BINARY) + " -t 2 --interval " + kStretch + " -r " + kFixture +
                               "/ref.fa -i " + tumor + " -i " + normal +
                               " --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL " + dir.file(tag + "_snv.vcf.gz") +
                               " --algo TNhaplotyper2 --tumor_sample TUMOR --normal_sample NORMAL " +
                               dir.file(tag + "_h2.vcf.gz") + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return commandOutput("bcftools view -H " + dir.file(tag + "_snv.vcf.gz")) + "--\n" +
         commandOutput("bcftools view -H " + dir.file(tag + "_h2.vcf.gz"));
}

}  // namespace

TEST(TumorNormalAbsentQualitiesRunTest, TumorNormalCallsAsAtTheStatedQuality) {
  TempDir dir("onco_absent_quals");
  for (const char* sample : {"tumor", "normal"}) {
    rewriteQualities(kFixture + "/" + sample + ".bam", dir.file(std::string("absent_") + sample + ".bam"), -1, kStretch);
    rewriteQualities(kFixture + "/" + sample + ".bam", dir.file(std::string("stated_") + sample + ".bam"),
                     kAbsentQualPhred, kStretch);
  }
  const std::string absent = calls(dir, "absent");
  const std::vector<std::string> lines = splitLines(absent);
  // Both callers call planted SNVs of the stretch.
  const auto split = std::find(lines.begin(), lines.end(), "--");
  EXPECT_GT(split - lines.begin(), 5);
  EXPECT_GT(lines.end() - split, 5);
  EXPECT_SAME_TEXT(absent, calls(dir, "stated"));
}
#endif
