// RecordShapesRunTest.cpp: what a run does with the records of the shapes
// table that no algorithm decides alone: the records and headers the format
// forbids are refused at once, naming the file and the read (or contig),
// with nothing left behind; reads stored without bases are told once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RunTool.h"
#include "testutil/RecordShapes.h"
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
// chrB twice wrote half the reads and one contig fewer.
TEST(RecordShapesRunTest, RecordsAndHeadersTheFormatForbidsAreRefusedByName) {
  const auto invalid = shapes::ofKind("invalid");
  ASSERT_EQ(invalid.size(), 6u);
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
