// RegionRecordsRunTest.cpp: the haplotype BAM of every caller that writes
// one, over reads whose clips take in their soft clips and that keep their
// own alignment (data/algo/vcall/make_clip_shapes_fixture.py): each is
// written with every base of its clip, and samtools reads the file.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_CLIP_SHAPES_FIXTURE;

struct Caller {
  std::vector<std::string> algo;
  // name -> "POS CIGAR" of the forward read of each shape pair, when pinned
  std::map<std::string, std::string> shapes;
};

// The germline callers' regions are cut close around each SNP, and their
// clips take in the soft clip of a read that may read into the adapter.
const std::map<std::string, std::string> kGermline = {
    {"before_start", "11 10S26M"},       // query 10 would lie at position 0: 10 bases of no position
    {"hard_then_soft", "331 41M"},       // the soft-clipped bases placed before the read
    {"deletion_then_soft", "631 41M"},   // ... before its first aligned base, past the deletion
    {"soft_after_deletion", "931 41M"},  // ... after its last aligned base
    {"good_bases_clipped", "1231 30M"},  // the 30 good bases placed just before the aligned ones
};

const std::vector<Caller> kCallers = {
    {{"Haplotyper"}, kGermline},
    {{"Germalyx"}, kGermline},
    // Clips cut to the aligned span keep the soft-clipped bases they take in as clips.
    {{"TNhaplotyper", "--tumor_sample", "S1"},
     {{"before_start", "21 30S46M"},
      {"hard_then_soft", "356 30S46M"},
      {"deletion_then_soft", "656 30S46M"},
      {"soft_after_deletion", "901 46M30S"},
      {"good_bases_clipped", "1261 40S41M"}}},
    {{"TNhaplotyper2", "--tumor_sample", "S1"}, {}},
    {{"Somalyx", "--tumor_sample", "S1"}, {}},
};

long queryLength(const std::string& cigar) {
  long n = 0, total = 0;
  for (char c : cigar) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      continue;
    }
    if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X') total += n;
    n = 0;
  }
  return total;
}

}  // namespace

// Before, each of these runs stopped on an internal check ("clip.sloc == sloc
// + clip.soff - soff", "clip.eloc == sloc + clip.eoff - soff"), exit 255,
// leaving no VCF and no haplotype BAM.
TEST(RegionRecordsRunTest, ReadsKeepingTheirAlignmentAreWrittenWithEveryBaseOfTheirClip) {
  TempDir dir("clip_shapes");
  for (const Caller& c : kCallers) {
    const std::string& name = c.algo.front();
    SCOPED_TRACE(name);
    std::vector<std::string> args{"-t", "2", "-r", kFixture + "/ref.fa", "-i", kFixture + "/S1.bam", "--algo"};
    args.insert(args.end(), c.algo.begin(), c.algo.end());
    const std::string bam = dir.file(name + ".bam");
    args.insert(args.end(), {"--bam_output", bam, dir.file(name + ".vcf.gz")});
    const ToolResult r = runTool(KESTROVA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runCommand("samtools quickcheck " + bam).status, 0);
    // samtools says nothing while it reads every record.
    EXPECT_EQ(commandOutput("samtools view " + bam + " 2>&1 >/dev/null"), "");
    std::map<std::string, std::string> shapes;
    std::istringstream lines(commandOutput("samtools view " + bam));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream cols(line);
      for (std::string col; std::getline(cols, col, '\t');) f.push_back(col);
      ASSERT_GE(f.size(), 11u);
      EXPECT_EQ(queryLength(f[5]), static_cast<long>(f[9].size())) << line;
      if (f[1] == "99" && f[0] != "HAPLOTYPE" && f[0][0] != 'r') shapes[f[0]] = f[3] + " " + f[5];
    }
    EXPECT_EQ(shapes.size(), 5u);
    for (const auto& [read, record] : c.shapes) EXPECT_EQ(shapes[read], record) << read;
  }
}
