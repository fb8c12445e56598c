// RunFilesTest.cpp: whole kestrova runs whose outputs would overwrite one of
// their inputs or another output are refused at start-up, untouched; the
// joint genotyper will not replace a gVCF; outputs are created at start-up
// and a failing run leaves none of them behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kCalls = KESTROVA_GENOTYPER_FIXTURE;
const std::string kJoint = KESTROVA_JOINT_FIXTURE;

class RunFilesTest : public ::testing::Test {
 protected:
  RunFilesTest() : dir_("run_files") {
    for (const char* name : {"ref.fa", "ref.fa.fai", "S1.bam", "S1.bam.bai", "dbsnp.vcf.gz", "dbsnp.vcf.gz.tbi"})
      fs::copy_file(kCalls + "/" + name, file(name));
    writeFile(file("targets.bed"), "g1\t100\t900\n");
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  // kestrova with the reference and the read input first, then `args`.
  ToolResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> words{"-r", file("ref.fa"), "-i", file("S1.bam")};
    words.insert(words.end(), args.begin(), args.end());
    return runTool(KESTROVA_BINARY, words);
  }

  // The contents of every file the run may read, to compare after the run.
  std::vector<std::string> inputBytes() const {
    std::vector<std::string> bytes;
    for (const char* name : {"ref.fa", "ref.fa.fai", "S1.bam", "S1.bam.bai", "dbsnp.vcf.gz", "dbsnp.vcf.gz.tbi",
                             "targets.bed"})
      bytes.push_back(readFile(file(name)));
    return bytes;
  }

  TempDir dir_;
};

}  // namespace

TEST_F(RunFilesTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  // A stale link beside an output: writing the output's index through it
  // would destroy the input.
  fs::create_symlink(file("S1.bam"), file("copy.bam.bai"));
  fs::create_symlink(file("S1.bam"), file("link.bam"));
  ASSERT_EQ(run({"--algo", "QualCal", file("applied.table")}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      // The read input, under its own name and through a link.
      {{"--algo", "Haplotyper", file("S1.bam")}, "Haplotyper: output file " + file("S1.bam")},
      {{"--algo", "ReadWriter", file("link.bam")}, "ReadWriter: output file " + file("link.bam")},
      {{"--algo", "QualityYield", file("S1.bam.bai")}, "QualityYield: output file " + file("S1.bam.bai")},
      // The known sites of the same algorithm.
      {{"--algo", "Haplotyper", "-d", file("dbsnp.vcf.gz"), file("dbsnp.vcf.gz")},
       "Haplotyper: output file " + file("dbsnp.vcf.gz")},
      {{"--algo", "QualCal", "-k", file("dbsnp.vcf.gz"), file("dbsnp.vcf.gz")},
       "QualCal: output file " + file("dbsnp.vcf.gz")},
      // An input of another algorithm, declared after the output.
      {{"--algo", "QualDistribution", file("dbsnp.vcf.gz.tbi"), "--algo", "QualCal", "-k", file("dbsnp.vcf.gz"),
        file("t.table")},
       "QualDistribution: output file " + file("dbsnp.vcf.gz.tbi")},
      // The reference and an interval file of the driver.
      {{"--algo", "Haplotyper", "--emit_mode", "gvcf", file("ref.fa")}, "Haplotyper: output file " + file("ref.fa")},
      {{"--interval", file("targets.bed"), "--algo", "QualityYield", file("targets.bed")},
       "QualityYield: output file " + file("targets.bed")},
      {{"--algo", "QualityYield", file("ref.fa.fai")}, "QualityYield: output file " + file("ref.fa.fai")},
      // A recalibration table the driver applies.
      {{"-q", file("applied.table"), "--algo", "QualityYield", file("applied.table")},
       "QualityYield: output file " + file("applied.table")},
      // The index the writer puts beside the output.
      {{"--algo", "ReadWriter", file("copy.bam")},
       "ReadWriter: index " + file("copy.bam.bai") + " of output file " + file("copy.bam")},
  };
  const std::vector<std::string> before = inputBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ToolResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n" + c.error + " is also an input file\n"), std::string::npos) << r.err;
    EXPECT_EQ(inputBytes(), before);
    EXPECT_FALSE(fs::exists(file("t.table")));
    EXPECT_FALSE(fs::exists(file("copy.bam")));
  }
}

TEST_F(RunFilesTest, TwoOutputsNamingOneFileAreRefused) {
  ToolResult r = run({"--algo", "AlignmentStat", file("m.txt"), "--algo", "QualDistribution", file("./m.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nQualDistribution: output file " + file("./m.txt") +
                       " is also the output file " + file("m.txt") + " of AlignmentStat\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(file("m.txt")));

  // An existing file under two names (a hard link) is one file too.
  writeFile(file("old.txt"), "old\n");
  fs::create_hard_link(file("old.txt"), file("other.txt"));
  r = run({"--algo", "AlignmentStat", file("old.txt"), "--algo", "QualDistribution", file("other.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("QualDistribution: output file " + file("other.txt") + " is also the output file "), std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(file("old.txt")), "old\n");

  // Writing twice to a device destroys nothing; standard output sent to a
  // file is that file, and two outputs cannot both be it.
  r = run({"--algo", "AlignmentStat", "/dev/null", "--algo", "QualDistribution", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = runTool("/bin/sh", {"-c", "'" KESTROVA_BINARY "' -r '" + file("ref.fa") + "' -i '" + file("S1.bam") +
                                    "' --algo AlignmentStat /dev/stdout --algo QualDistribution /dev/stdout > '" +
                                    file("both.txt") + "'"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("QualDistribution: output file /dev/stdout is also the output file /dev/stdout of "
                       "AlignmentStat"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(file("both.txt")), "");
}

TEST_F(RunFilesTest, TheJointGenotyperDoesNotReplaceAGvcf) {
  // The output name forgotten: the first gVCF becomes the output.
  fs::copy_file(kJoint + "/S1.g.vcf.gz", file("S1.g.vcf.gz"));
  fs::copy_file(kJoint + "/S2.g.vcf.gz", file("S2.g.vcf.gz"));
  fs::copy_file(kJoint + "/S2.g.vcf.gz.tbi", file("S2.g.vcf.gz.tbi"));
  commandOutput("zcat " + file("S1.g.vcf.gz") + " > " + file("plain.g.vcf"));
  // A header with <NON_REF> alleles but no ALT line for them is a gVCF too.
  commandOutput("zcat " + file("S1.g.vcf.gz") + " | grep -v '^##ALT=<ID=NON_REF' > " + file("noalt.g.vcf"));
  for (const char* name : {"S1.g.vcf.gz", "plain.g.vcf", "noalt.g.vcf"}) {
    SCOPED_TRACE(name);
    const std::string output = file(name), bytes = readFile(output);
    ToolResult r = runTool(KESTROVA_BINARY,
                           {"-r", kJoint + "/ref.fa", "--algo", "DARAreded", output, file("S2.g.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nDARAreded: output file " + output + " would replace a gVCF"), std::string::npos)
        << r.err;
    EXPECT_SAME_TEXT(readFile(output), bytes);
  }
  // A plain VCF may be replaced.
  commandOutput("zcat " + file("S1.g.vcf.gz") + " | grep -v NON_REF > " + file("calls.vcf"));
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", kJoint + "/ref.fa", "--algo", "DARAreded", "-v",
                                           kJoint + "/S1.g.vcf.gz", file("calls.vcf")});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RunFilesTest, OutputsAreCreatedAtStartUp) {
  // Outputs written only after the pass fail before it.
  for (const char* algo : {"QualCal", "LocusCollector"}) {
    SCOPED_TRACE(algo);
    const std::string missing = file("nodir/out.gz");
    ToolResult r = run({"--algo", algo, missing, "--algo", "ReadWriter", file("d.bam")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n" + std::string(algo) + ": cannot create output file " + missing +
                         ": No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("progress"), std::string::npos) << r.err;  // no pass began
    EXPECT_FALSE(fs::exists(file("d.bam")));
  }

  // A run that fails after creating its outputs leaves no empty one behind.
  ToolResult r = run({"--algo", "QualCal", file("t.table"), "--algo", "ReadWriter", "-"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Don't support using \"-\" as output file name"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(file("t.table")));

  r = run({"--algo", "QualCal", file("t.table")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(fs::file_size(file("t.table")), 0u);
}

// An output that is a link to a file not made yet is no clash and no failure:
// its writer makes the file the link names, and the link stays.
TEST_F(RunFilesTest, AnOutputLinkToNothingYetIsWrittenThrough) {
  fs::create_symlink(file("made.txt"), file("link.txt"));
  ToolResult r = run({"--algo", "QualDistribution", file("link.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(file("link.txt")));
  ASSERT_TRUE(fs::exists(file("made.txt")));
  EXPECT_GT(fs::file_size(file("made.txt")), 0u);
}
