// ManyContigsRunTest.cpp: whole runs over a draft-assembly reference of
// 20,000 small contigs with reads on a few of them (the first, two in the
// middle, the last two): every output is complete, whatever contigs hold no
// reads: the BAM copy has every record, every @SQ line in order and an index
// that finds the reads of each contig; the VCFs (a caller's, its gVCF and the
// duplicate-marking score file) have one contig line per contig in order, and
// their index finds the calls on the last contigs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/Lcg.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

constexpr int kContigs = 20000;
constexpr int kLength = 300;
constexpr int kReads = 12;  // per contig with reads, each covering kSnp
constexpr int kSnp = 150;   // 1-based; every read carries the other base there
const std::vector<int> kWithReads = {1, 9999, 10000, kContigs - 1, kContigs};

std::string contigName(int i) { return "scaffold_" + std::to_string(i); }

// The reference and a sorted, indexed BAM of pairs whose mates both lie on
// the contig (so that the score file has lines), in a folder of their own;
// with `duplicates`, each contig with reads has one more copy of its first pair.
struct ManyContigs {
  TempDir dir{"many_contigs"};
  std::string ref = dir.file("ref.fa"), bam = dir.file("in.bam");

  explicit ManyContigs(bool duplicates = false) {
    Lcg rng(122);
    std::vector<std::string> seqs(kContigs + 1);
    {
      std::ofstream fa(ref);
      for (int i = 1; i <= kContigs; ++i) {
        std::string& s = seqs[static_cast<std::size_t>(i)];
        for (int k = 0; k < kLength; ++k) s += "ACGT"[rng.next(4)];
        fa << ">" << contigName(i) << "\n" << s.substr(0, 150) << "\n" << s.substr(150) << "\n";
      }
    }
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n";
    for (int i = 1; i <= kContigs; ++i) sam += "@SQ\tSN:" + contigName(i) + "\tLN:" + std::to_string(kLength) + "\n";
    sam += "@RG\tID:rg\tSM:S1\tPL:ILLUMINA\tLB:lib\n";
    for (int i : kWithReads) {
      const std::string& s = seqs[static_cast<std::size_t>(i)];
      for (int r = 0; r < kReads + (duplicates ? 1 : 0); ++r) {
        const int pos1 = 52 + 4 * (r % kReads), pos2 = pos1 + 40;  // both 100 bases long, both over kSnp
        auto read = [&](int pos) {
          std::string b = s.substr(static_cast<std::size_t>(pos - 1), 100);
          char& snp = b[static_cast<std::size_t>(kSnp - pos)];
          snp = snp == 'A' ? 'C' : 'A';
          return b;
        };
        const std::string name = "r" + std::to_string(i) + "_" + std::to_string(r), q(100, 'I');
        const std::string c = contigName(i), p1 = std::to_string(pos1), p2 = std::to_string(pos2);
        sam += name + "\t99\t" + c + "\t" + p1 + "\t60\t100M\t=\t" + p2 + "\t140\t" + read(pos1) + "\t" + q +
               "\tRG:Z:rg\n";
        sam += name + "\t147\t" + c + "\t" + p2 + "\t60\t100M\t=\t" + p1 + "\t-140\t" + read(pos2) + "\t" + q +
               "\tRG:Z:rg\n";
      }
    }
    const std::string samPath = dir.write("in.sam", sam);
    commandOutput("samtools faidx '" + ref + "' && samtools sort -o '" + bam + "' '" + samPath +
                  "' 2>/dev/null && samtools index '" + bam + "'");
  }

  void run(const std::vector<std::string>& algo) const {
    std::vector<std::string> args = {"-t", "2", "-r", ref, "-i", bam, "--temp_dir", dir.path(), "--algo"};
    args.insert(args.end(), algo.begin(), algo.end());
    ToolResult r = runTool(KESTROVA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

// Every contig name of the reference, one a line, in its order.
std::string allNames() {
  std::string names;
  for (int i = 1; i <= kContigs; ++i) names += contigName(i) + "\n";
  return names;
}

TEST(ManyContigsRunTest, BamCopyHasEveryRecordAndHeaderLineAndItsIndexFindsEachContigsReads) {
  ManyContigs f;
  const std::string out = f.dir.file("out.bam");
  f.run({"ReadWriter", out});
  const std::string q = "'" + out + "'";
  EXPECT_SAME_TEXT(commandOutput("samtools view " + q), commandOutput("samtools view '" + f.bam + "'"));
  EXPECT_SAME_TEXT(commandOutput("samtools view -H " + q + " | grep '^@SQ' | cut -f 2 | sed 's/^SN://'"), allNames());
  EXPECT_SAME_TEXT(commandOutput("samtools idxstats " + q), commandOutput("samtools idxstats '" + f.bam + "'"));
  // Short contigs share parts: the index must still be the one samtools makes.
  const std::string copy = f.dir.file("copy.bam");
  EXPECT_EQ(commandOutput("cp " + q + " '" + copy + "' && samtools index '" + copy + "' && cmp '" + copy +
                          ".bai' " + q + ".bai && echo same"),
            "same\n");
  for (int i : {1, 2, 10000, kContigs - 2, kContigs - 1, kContigs}) {
    SCOPED_TRACE(contigName(i));
    const bool reads = std::find(kWithReads.begin(), kWithReads.end(), i) != kWithReads.end();
    EXPECT_EQ(commandOutput("samtools view -c " + q + " " + contigName(i)), std::to_string(reads ? 2 * kReads : 0) + "\n");
  }
}

// A caller's VCF, a gVCF and the score file: every contig line in order,
// and the index finds the records of the last contigs; the gVCF covers every
// contig, those without reads included.
TEST(ManyContigsRunTest, VcfOutputsHaveEveryContigLineAndTheirIndexFindsTheLastContigsRecords) {
  ManyContigs f;
  struct Case {
    const char* what;
    std::vector<std::string> algo;  // the output last
    int recordsOnContigWithReads;   // -1: at least one
    bool everyContig;               // every contig has records
  };
  const std::vector<Case> cases = {
      {"Genotyper", {"Genotyper", f.dir.file("gt.vcf.gz")}, 1, false},
      {"Haplotyper gVCF", {"Haplotyper", "--emit_mode", "gvcf", f.dir.file("hc.g.vcf.gz")}, -1, true},
      {"LocusCollector",
       {"LocusCollector", "--pair_start_dist_thr", "0", "--score_info_reduce", "0", f.dir.file("score.gz")}, -1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.run(c.algo);
    const std::string q = "'" + c.algo.back() + "'";
    EXPECT_SAME_TEXT(commandOutput("zcat " + q + " | grep '^##contig=' | sed 's/^##contig=<ID=//; s/,.*//'"),
                     allNames());
    for (int i : {kContigs - 1, kContigs}) {
      SCOPED_TRACE(contigName(i));
      const int found = std::stoi(commandOutput("tabix " + q + " " + contigName(i) + " | wc -l"));
      if (c.recordsOnContigWithReads >= 0)
        EXPECT_EQ(found, c.recordsOnContigWithReads);
      else
        EXPECT_GT(found, 0);
    }
    const int empty = std::stoi(commandOutput("tabix " + q + " " + contigName(kContigs - 2) + " | wc -l"));
    if (c.everyContig) {
      EXPECT_GT(empty, 0);
      EXPECT_SAME_TEXT(commandOutput("zcat " + q + " | grep -v '^#' | cut -f 1 | uniq"), allNames());
    } else {
      EXPECT_EQ(empty, 0);
    }
  }
}

// Over small contigs a thread takes shards in batches: the duplicate counts
// of every contig, those in the middle of a batch included, reach the metrics.
TEST(ManyContigsRunTest, DuplicateMetricsCountEveryContig) {
  ManyContigs f(true);
  const std::string score = f.dir.file("score.gz"), out = f.dir.file("dedup.bam"), metrics = f.dir.file("metrics.txt");
  f.run({"LocusCollector", score});
  f.run({"Dedup", "--score_info", score, "--metrics", metrics, out});
  const int contigs = static_cast<int>(kWithReads.size());
  EXPECT_EQ(commandOutput("samtools view -c -f 1024 '" + out + "'"), std::to_string(2 * contigs) + "\n");
  // LIBRARY, UNPAIRED_READS_EXAMINED, READ_PAIRS_EXAMINED, ..., READ_PAIR_DUPLICATES
  EXPECT_EQ(commandOutput("grep -A1 '^LIBRARY' '" + metrics + "' | tail -1 | cut -f 1-3,7"),
            "lib\t0\t" + std::to_string(contigs * (kReads + 1)) + "\t" + std::to_string(contigs) + "\n");
}

}  // namespace
