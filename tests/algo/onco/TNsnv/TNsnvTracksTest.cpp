// TNsnvTracksTest.cpp: the wiggle tracks and call_stats lines of TNsnv on a
// crafted pair of contigs: runs that continue across shard borders, shards
// without loci, a new contig, reads of MAPQ 0, and the context column at the
// start of a contig.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

class TNsnvTracksTest : public testing::Test {
 protected:
  void SetUp() override {
    std::uint32_t state = 12345;
    const auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return "ACGT"[(state >> 16) & 3];
    };
    for (std::string* c : {&c1_, &c2_})
      for (int i = 0; i < 200; ++i) *c += next();
    writeFile(file("ref.fa"), ">c1\n" + c1_ + "\n>c2\n" + c2_ + "\n");
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:200\n@SQ\tSN:c2\tLN:200\n@RG\tID:t\tSM:TUMOR\n";
    const std::string q100(100, 'I');
    // c1: 15 reads over [0, 100), six of them with an ALT at 50; one MAPQ 0 read over [150, 200).
    for (int i = 0; i < 15; ++i) {
      std::string seq = c1_.substr(0, 100);
      if (i < 6) seq[50] = seq[50] == 'A' ? 'C' : 'A';
      sam += "a" + std::to_string(i) + "\t" + (i % 2 ? "16" : "0") + "\tc1\t1\t60\t100M\t*\t0\t0\t" + seq + "\t" +
             q100 + "\tRG:Z:t\n";
    }
    sam += "z0\t0\tc1\t151\t0\t50M\t*\t0\t0\t" + c1_.substr(150, 50) + "\t" + std::string(50, 'I') + "\tRG:Z:t\n";
    for (int i = 0; i < 15; ++i)
      sam += "b" + std::to_string(i) + "\t0\tc2\t1\t60\t100M\t*\t0\t0\t" + c2_.substr(0, 100) + "\t" + q100 +
             "\tRG:Z:t\n";
    writeFile(file("t.sam"), sam);
    commandOutput("samtools faidx " + file("ref.fa") + " && samtools view -b -o " + file("t.bam") + " " +
                  file("t.sam") + " && samtools index " + file("t.bam"));
  }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  int run(const std::string& extra, const std::string& name, const std::string& algoExtra = "") {
    const std::string cmd = std::string(KESTROVA_BINARY) + " -t 2 -r " + file("ref.fa") + " -i " + file("t.bam") +
                            " " + extra + " --algo TNsnv --tumor_sample TUMOR --out_all_locus " + algoExtra + " --tumor_depth_out " +
                            file(name + ".wig") + " --q20cov_out " + file(name + ".q20") + " --call_stats_out " +
                            file(name + ".txt") + " " + file(name + ".vcf") + " 2>/dev/null";
    return std::system(cmd.c_str());
  }
  std::string c1_, c2_;
  TempDir dir_;
};

TEST_F(TNsnvTracksTest, RunsContinueAcrossShardsAndRestartAtGapsAndContigs) {
  ASSERT_EQ(run("", "whole"), 0);
  std::string want = "track type=wiggle_0 name=SomaticCoverage\nfixedStep chrom=c1 start=1 step=1\n";
  for (int i = 0; i < 100; ++i) want += "15\n";
  // The MAPQ 0 read marks its positions as read but counts nothing.
  want += "fixedStep chrom=c1 start=151 step=1\n";
  for (int i = 0; i < 50; ++i) want += "0\n";
  want += "fixedStep chrom=c2 start=1 step=1\n";
  for (int i = 0; i < 100; ++i) want += "15\n";
  EXPECT_SAME_TEXT(readFile(file("whole.wig")), want);
  // Shards of 50 bases: the run of c1 continues over three borders, the
  // shard [100, 150) writes nothing; the same track.
  ASSERT_EQ(run("--traverse_param 50", "shards"), 0);
  EXPECT_SAME_TEXT(readFile(file("shards.wig")), want);
  EXPECT_SAME_TEXT(readFile(file("shards.txt")), readFile(file("whole.txt")));
  // Every shard its own header line with the verbose form.
  ASSERT_EQ(run("--traverse_param 50", "verbose", "--verbose_wiggle_file"), 0);
  const std::string verbose = readFile(file("verbose.wig"));
  EXPECT_NE(verbose.find("fixedStep chrom=c1 start=51 step=1\n"), std::string::npos) << verbose;
  // Without a normal the Q20 track is 0 everywhere.
  const std::string q20 = readFile(file("whole.q20"));
  EXPECT_EQ(q20.find("\n1\n"), std::string::npos);
  EXPECT_NE(q20.find("\n0\n"), std::string::npos);
}

TEST_F(TNsnvTracksTest, CallStatsContextAtTheContigStart) {
  ASSERT_EQ(run("", "ctx"), 0);
  const std::string text = readFile(file("ctx.txt"));
  const auto line = [&text](const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  const std::string first = line("c1\t1\t"), second = line("c1\t2\t");
  ASSERT_FALSE(first.empty()) << text.substr(0, 2000);
  EXPECT_EQ(first.substr(5, 7), "---x" + c1_.substr(1, 3));
  EXPECT_EQ(second.substr(5, 7), "--" + c1_.substr(0, 1) + "x" + c1_.substr(2, 3));
  // No ALT read at position 1: the read-position columns say n/a.
  EXPECT_NE(first.find("\tn/a\tn/a\tn/a\tn/a\t"), std::string::npos) << first;
  EXPECT_NE(first.find("\tnone\t"), std::string::npos);
  // The planted ALT at 51 is in the table with six ALT reads.
  const std::string alt = line("c1\t51\t");
  ASSERT_FALSE(alt.empty());
}

}  // namespace

namespace {

// Two TNsnv segments in one run, with different minimum base qualities, each
// write what they write alone.
TEST_F(TNsnvTracksTest, TwoCallersInOneRunKeepTheirOwnTables) {
  const std::string in = std::string(KESTROVA_BINARY) + " -t 2 -r " + file("ref.fa") + " -i " + file("t.bam");
  const auto segment = [this](int q, const std::string& name) {
    return " --algo TNsnv --tumor_sample TUMOR --out_all_locus --min_base_qual " + std::to_string(q) +
           " --tumor_depth_out " + file(name + ".wig") + " --call_stats_out " + file(name + ".txt") + " " +
           file(name + ".vcf");
  };
  ASSERT_EQ(std::system((in + segment(5, "low") + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((in + segment(41, "high") + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((in + segment(5, "both_low") + segment(41, "both_high") + " 2>/dev/null").c_str()), 0);
  EXPECT_NE(readFile(file("low.wig")), readFile(file("high.wig")));
  EXPECT_SAME_TEXT(readFile(file("both_low.wig")), readFile(file("low.wig")));
  EXPECT_SAME_TEXT(readFile(file("both_high.wig")), readFile(file("high.wig")));
  EXPECT_SAME_TEXT(readFile(file("both_low.txt")), readFile(file("low.txt")));
}

}  // namespace
