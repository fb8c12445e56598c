// LongContigRunTest.cpp: whole runs over a contig of 600 Mb, longer than the
// binning scheme of a .bai or a .tbi reaches (2^29): a BAM input without its
// .bai and every BAM output fail at start-up naming the contig and CRAM; a
// .vcf.gz output fails at the first record reaching 2^29, leaving nothing,
// and a plain VCF holds the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ErrorTexts.h"
#include "RunTool.h"
#include "testutil/Lcg.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr long kBig = 600000000;
constexpr long kSite = 550000000;  // reads from here on, a SNP at kSite + 300
constexpr long kFlank = 1 << 16;   // real bases on both sides of kSite

std::string bases(Lcg& rng, long n) {
  std::string s(static_cast<std::size_t>(n), 'A');
  for (char& c : s) c = "ACGT"[rng.next(4)];
  return s;
}

// The reference, the reads in SAM and as BAM and CRAM, in a folder of their
// own. The big contig's line is a sparse file: only the bases around kSite
// and at the contig's end (which the reference reader checks against its
// .fai) are written, so the fixture takes a few hundred KB of disk. The
// CRAM embeds its bases, so no reference is needed to decode it.
struct LongContig {
  TempDir dir{"long_contig"};
  std::string ref = dir.file("ref.fa"), bam = dir.file("in.bam"), cram = dir.file("in.cram");

  LongContig() {
    Lcg rng(11);
    const std::string small = bases(rng, 60);
    const std::string head = ">c1\n" + small + "\n>big\n";
    const std::string flank = bases(rng, 2 * kFlank);  // positions kSite - kFlank + 1 on
    {
      std::ofstream fa(ref, std::ios::binary);
      fa << head;
      fa.seekp(static_cast<std::streamoff>(head.size() + kSite - kFlank));
      fa << flank;
      fa.seekp(static_cast<std::streamoff>(head.size() + kBig - 4096));
      fa << bases(rng, 4096) << "\n";
    }
    std::ofstream(ref + ".fai") << "c1\t60\t4\t60\t61\nbig\t" << kBig << "\t" << head.size() << "\t" << kBig << "\t"
                                << kBig + 1 << "\n";
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:60\n@SQ\tSN:big\tLN:" + std::to_string(kBig) +
                      "\n@RG\tID:rg1\tSM:S1\tPL:ILLUMINA\n";
    for (int k = 0; k < 20; ++k) {
      const long pos = kSite + 50 + 10 * k;
      std::string read = flank.substr(static_cast<std::size_t>(pos - (kSite - kFlank + 1)), 100);
      const long snp = kSite + 300 - pos;
      if (snp >= 0 && snp < 100) read[snp] = read[snp] == 'A' ? 'C' : 'A';
      sam += "r" + std::to_string(k) + "\t0\tbig\t" + std::to_string(pos) + "\t60\t100M\t*\t0\t0\t" + read + "\t" +
             std::string(100, 'I') + "\tRG:Z:rg1\n";
    }
    const std::string samPath = dir.write("in.sam", sam);
    commandOutput("samtools view -b -o '" + bam + "' '" + samPath + "' && samtools view -C --output-fmt-option "
                  "no_ref=1 -o '" + cram + "' '" + samPath + "' && samtools index '" + cram + "'");
  }
};

}  // namespace

TEST(LongContigRunTest, BamInputsAndOutputsNameTheContigTheirIndexCannotHold) {
  LongContig f;
  const std::string tooLong = "contig big is 600000000 bases long, more than a .bai index can hold (536870911)";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> texts;  // in this order
    std::string output;              // must not be left
  };
  const std::string out = f.dir.file("out.bam"), hapBam = f.dir.file("hap.bam");
  const std::vector<Case> cases = {
      // samtools index refuses it: its reads lie beyond 2^29.
      {"a BAM input without its .bai",
       {"-r", f.ref, "-i", f.bam, "--algo", "ReadWriter", f.dir.file("out.cram")},
       {"Failed to load index file " + f.bam + ".bai or ", tooLong, "samtools view -C"},
       f.dir.file("out.cram")},
      {"a BAM output", {"-r", f.ref, "-i", f.cram, "--algo", "ReadWriter", out},
       {"Failed to create bam index for BAM file " + out + ", contig length out of range: " + tooLong,
        "a CRAM output"},
       out},
      // The sharded writer names the output, not the part it writes first.
      {"a BAM output in shards", {"-t", "4", "-r", f.ref, "-i", f.cram, "--algo", "ReadWriter", out},
       {"Failed to create bam index for BAM file " + out + ", contig length out of range: " + tooLong},
       out},
      {"a caller's BAM output",
       {"-r", f.ref, "-i", f.cram, "--algo", "Haplotyper", "--bam_output", hapBam, f.dir.file("calls.vcf")},
       {"Failed to create bam index for BAM file " + hapBam + ", contig length out of range: " + tooLong},
       hapBam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectFailureSaying(runTool(KESTROVA_BINARY, c.args), c.texts);
    EXPECT_FALSE(fs::exists(c.output));
    EXPECT_FALSE(fs::exists(c.output + ".bai"));
  }
}

// The only record lies beyond 2^29: a .tbi cannot hold it, a linear .idx can.
TEST(LongContigRunTest, RecordBeyondWhatATbiHoldsFailsTheVcfGzAndFitsAPlainVcf) {
  LongContig f;
  const std::string interval = "big:" + std::to_string(kSite + 1) + "-" + std::to_string(kSite + 1000);
  auto call = [&](const std::string& out) {
    return runTool(KESTROVA_BINARY, {"-r", f.ref, "-i", f.cram, "--interval", interval, "--algo", "Haplotyper", out});
  };
  const std::string gz = f.dir.file("calls.vcf.gz");
  expectFailureSaying(call(gz), {"contig big: record at position 550000300 lies beyond what a tabix index can hold"});
  EXPECT_FALSE(fs::exists(gz));
  EXPECT_FALSE(fs::exists(gz + ".tbi"));

  const std::string plain = f.dir.file("calls.vcf");
  ToolResult r = call(plain);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(plain + ".idx"));
  const std::string records = commandOutput("grep -v '^#' '" + plain + "' | cut -f 1,2,4,5");
  EXPECT_EQ(records.substr(0, 14), "big\t550000300\t");
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1);
}
