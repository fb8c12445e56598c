// RecordShapesRunTest.cpp: what a run does with the records of the shapes
// table that no algorithm decides alone: the records and headers the format
// forbids are refused at once, naming the file and the read (or contig),
// with nothing left behind; reads stored without bases are told once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

ToolResult runOn(const std::string& input, const std::vector<std::string>& algos) {
  std::vector<std::string> args{"-t", "2", "-r", shapes::ref(), "-i", input};
  args.insert(args.end(), algos.begin(), algos.end());
  return runTool(KESTROVA_BINARY, args);
}

}  // namespace

// Before, every one of them but the CIGAR of the wrong length ran at exit 0:
// ReadWriter dropped the read placed past chrB's end, wrote the read with a
// B element as a CRAM samtools cannot decode, and over the header naming
// chrB twice wrote half the reads and one contig fewer; it wrote the clips
// inside CIGARs, the mapped read placed nowhere, the name with a control byte
// and the quality past 93 as they came, and lost the reads without a contig
// written before placed ones and the read of chrA without a position.
TEST(RecordShapesRunTest, RecordsAndHeadersTheFormatForbidsAreRefusedByName) {
  const auto invalid = shapes::ofKind("invalid");
  ASSERT_EQ(invalid.size(), 16u);
  for (const shapes::Shape& s : invalid) {
    SCOPED_TRACE(s.label);
    TempDir dir("shapes_refused");
    const std::string bam = dir.file("out.bam"), cram = dir.file("out.cram"), vcf = dir.file("calls.vcf.gz");
    const ToolResult r = runOn(shapes::file(s.file), {"--algo", "ReadWriter", bam, "--algo", "ReadWriter", cram,
                                                      "--algo", "Genotyper", vcf});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(s.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(s.what), std::string::npos) << r.err;
    for (const std::string& out : {bam, cram, vcf}) EXPECT_FALSE(std::filesystem::exists(out)) << out;
  }
}

// Reads without bases are left out of every fetch for base evidence, and
// the run says how many once; a run of writers alone leaves none out.
TEST(RecordShapesRunTest, ARunSaysHowManyReadsWithoutBasesItLeftOut) {
  TempDir dir("shapes_baseless");
  const std::string stored = commandOutput(
      "samtools view -F 4 " + shapes::bam("baseless") + " | awk '$10 == \"*\"' | wc -l | tr -d '\\n'");
  ASSERT_GT(std::stoi(stored), 1000);
  const ToolResult calls = runOn(shapes::bam("baseless"), {"--algo", "Genotyper", dir.file("g.vcf.gz"), "--algo",
                                                           "ReadWriter", dir.file("copy.bam")});
  ASSERT_EQ(calls.status, 0) << calls.err;
  EXPECT_NE(calls.err.find(":" + stored + shapes::kLeftOut), std::string::npos) << calls.err;
  const ToolResult copy = runOn(shapes::bam("baseless"), {"--algo", "ReadWriter", dir.file("copy2.bam")});
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(copy.err.find(shapes::kLeftOut), std::string::npos) << copy.err;
  const ToolResult plain = runOn(shapes::bam("plain"), {"--algo", "Genotyper", dir.file("p.vcf.gz")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find(shapes::kLeftOut), std::string::npos);
}

// IUPAC codes in SEQ are read as N: the callers find in iupac.bam what they
// find in the same reads with N there (before, the Haplotyper and Germalyx
// called the homozygous site 0/1), and the writers keep the codes.
TEST(RecordShapesRunTest, IupacBasesCallAsNAndAreWrittenAsStored) {
  const shapes::Shape site = shapes::ofKind("read_as").front();
  ASSERT_EQ(site.label, "iupac");
  TempDir dir("shapes_iupac");
  auto calls = [&](const std::string& set, const std::string& input) {
    std::vector<std::string> algos;
    for (const char* algo : {"Genotyper", "Haplotyper", "Germalyx"})
      algos.insert(algos.end(), {"--algo", algo, dir.file(set + "_" + algo + ".vcf.gz")});
    algos.insert(algos.end(), {"--algo", "TNhaplotyper2", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                               dir.file(set + "_TNhaplotyper2.vcf.gz")});
    std::vector<std::string> args{"-t", "2", "-r", shapes::ref(), "-i", input, "--interval",
                                  "chrA:12001-14000"};
    args.insert(args.end(), algos.begin(), algos.end());
    const ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  calls("iupac", shapes::bam("iupac"));
  calls("iupac_cram", shapes::cram("iupac"));
  calls("iupac_n", shapes::bam("iupac_n"));
  for (const char* algo : {"Genotyper", "Haplotyper", "Germalyx", "TNhaplotyper2"}) {
    SCOPED_TRACE(algo);
    auto records = [&](const std::string& set) {
      return commandOutput("bcftools view -H " + dir.file(set + "_" + algo + ".vcf.gz"));
    };
    const std::string withN = records("iupac_n");
    EXPECT_GT(splitLines(withN).size(), 3u);
    EXPECT_SAME_TEXT(records("iupac"), withN);
    EXPECT_SAME_TEXT(records("iupac_cram"), withN);
  }

  const std::string bam = dir.file("copy.bam"), cram = dir.file("copy.cram");
  const ToolResult copy = runOn(shapes::bam("iupac"), {"--algo", "ReadWriter", bam, "--algo", "ReadWriter", cram});
  ASSERT_EQ(copy.status, 0) << copy.err;
  const std::string stored = commandOutput("samtools view " + shapes::bam("iupac") + " | cut -f 1,2,10");
  EXPECT_SAME_TEXT(commandOutput("samtools view " + bam + " | cut -f 1,2,10"), stored);
  EXPECT_SAME_TEXT(commandOutput("samtools view -T " + shapes::ref() + " " + cram + " | cut -f 1,2,10"), stored);
}
