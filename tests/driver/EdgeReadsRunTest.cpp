// EdgeReadsRunTest.cpp: every read an algorithm that rewrites reads is given
// comes out once, wherever the run cuts its windows and shards: reads that
// place no reference base (150I, 75S75I), unmapped reads placed with their
// mates and ordinary pairs at every window, take-span and shard edge and at
// each contig's ends (data/driver/make_edge_reads.py), read from BAM and
// CRAM, with one thread or several, in whole runs, --shard parts and
// intervals; and a written BAM's index places such reads as samtools does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kDir = KESTROVA_EDGES_FIXTURE;
const std::string kRef = kDir + "/edges.fa";
const std::string kBam = kDir + "/edges.bam";
const std::string kCram = kDir + "/edges.cram";
const std::string kSlicesCram = kDir + "/edges_slices.cram";  // slices of 4 records
const std::vector<std::string> kInputs = {kBam, kCram, kSlicesCram};

// One line per record, "name first/second", sorted: a read lost, written
// twice or made up shows as a line of difference. Flags a run may change
// (duplicate, mate fields) stay out.
std::string readKeys(const std::string& samtoolsArgs) {
  return commandOutput("samtools view -T '" + kRef + "' " + samtoolsArgs +
                       " | awk '{print $1 \"\\t\" int($2 / 64) % 4}' | LC_ALL=C sort");
}

void runOk(std::vector<std::string> args) {
  std::vector<std::string> all{"-r", kRef};
  all.insert(all.end(), args.begin(), args.end());
  const ToolResult r = runTool(KESTROVA_BINARY, all);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::vector<std::string>> kLayouts = {
    {"-t", "1"},
    {"-t", "4"},
    {"-t", "2", "--traverse_param", "700/100"},
    {"-t", "4", "--traverse_param", "500/250"},
    {"-t", "3", "--traverse_param", "100/100"},
};

}  // namespace

// Before, Dedup lost every read placing no reference base that started on
// the first base of a window's take span (chrA:401, 1401, ...; chrA:1 at a
// contig's start): its window kept reads ending past the span's start, and
// such a read ends where it starts. Where a thread jumped to a later shard,
// the read cache skipped such a read at the first base it read on to
// (ReadWriter lost some ten over 100-base shards), and the CRAM cursor
// skipped it at the first base of every query (chrA:1 and chrB:1 in every
// run, for every algorithm), and skipped a slice or container whose span
// ended one base before the query, though its last reads, aligning no base,
// start there (a slice of such reads alone has a span of 0).
TEST(EdgeReadsRunTest, EveryReadOfEveryWindowAndShardEdgeIsWrittenOnce) {
  const std::string expected = readKeys("'" + kBam + "'");
  ASSERT_GT(expected.size(), 50000u);
  for (const std::string& input : kInputs) {
    for (const auto& layout : kLayouts) {
      std::string label = input;
      for (const std::string& word : layout) label += " " + word;
      SCOPED_TRACE(label);
      TempDir dir("edge_reads");
      const std::string score = dir.file("score.txt.gz");
      runOk(joined(joined({"-i", input}, layout),
                   {"--algo", "LocusCollector", "--fun", "score_info", score, "--algo", "ReadWriter",
                    dir.file("ReadWriter.bam"), "--algo", "Realigner", dir.file("Realigner.bam"), "--algo",
                    "RNASplitReadsAtJunction", "--reassign_mapq", "255:60", dir.file("RNASplit.bam")}));
      runOk(joined(joined({"-i", input}, layout),
                   {"--algo", "Dedup", "--score_info", score, "--metrics", dir.file("dedup.txt"),
                    dir.file("Dedup.bam"), "--algo", "Dedup", "--fun", "fixmate", "--score_info", score,
                    dir.file("DedupFixmate.bam")}));
      for (const char* out : {"ReadWriter", "Realigner", "RNASplit", "Dedup", "DedupFixmate"}) {
        SCOPED_TRACE(out);
        EXPECT_SAME_TEXT(readKeys("'" + dir.file(std::string(out) + ".bam") + "'"), expected);
      }
    }
  }
}

// The read metrics count every primary read once too. Before, a window that
// held only reads aligning no reference base, at its first base, was skipped
// whole: with 100-base windows chrB's last window is its last base alone,
// and AlignmentStat and QualityYield lacked its 8 reads.
TEST(EdgeReadsRunTest, TheReadMetricsCountEveryReadOnce) {
  const std::string primary = commandOutput("samtools view -c -F 0x900 '" + kBam + "'");
  for (const std::string& input : kInputs) {
    for (const auto& layout : kLayouts) {
      std::string label = input;
      for (const std::string& word : layout) label += " " + word;
      SCOPED_TRACE(label);
      TempDir dir("edge_metrics");
      const std::string aln = dir.file("aln.txt"), yield = dir.file("yield.txt");
      runOk(joined(joined({"-i", input}, layout), {"--algo", "AlignmentStat", aln, "--algo", "QualityYield", yield}));
      // The categories PAIR and UNPAIRED hold every read between them.
      EXPECT_EQ(commandOutput("awk -F'\t' '$1 == \"PAIR\" || $1 == \"UNPAIRED\" {n += $2} END {print n}' '" + aln + "'"),
                primary);
      EXPECT_EQ(commandOutput("awk -F'\t' 'seen {print $1; exit} $1 == \"TOTAL_READS\" {seen = 1}' '" + yield + "'"),
                primary);
    }
  }
}

// Two --shard parts, one cutting chrA at a window's first base, write every
// read once between them. Before, Dedup's parts lacked 173 reads.
TEST(EdgeReadsRunTest, ShardPartsTogetherWriteEveryReadOnce) {
  const std::string expected = readKeys("'" + kBam + "'");
  TempDir dir("edge_parts");
  const std::string score = dir.file("score.txt.gz");
  runOk({"-i", kBam, "--algo", "LocusCollector", "--fun", "score_info", score});
  const std::vector<std::string> parts[] = {{"--shard", "chrA:1-1000,chrC"},
                                            {"--shard", "chrA:1001-3000,chrB,chrD,NO_COOR"}};
  for (const char* algo : {"ReadWriter", "Dedup"}) {
    SCOPED_TRACE(algo);
    std::string files;
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string out = dir.file(std::string(algo) + std::to_string(i) + ".bam");
      std::vector<std::string> args = joined({"-i", kBam, "-t", "2", "--traverse_param", "300/100"}, parts[i]);
      args = joined(args, {"--algo", algo});
      if (std::string(algo) == "Dedup") args = joined(args, {"--score_info", score});
      runOk(joined(args, {out}));
      files += " '" + out + "'";
    }
    EXPECT_SAME_TEXT(commandOutput("for f in" + files + "; do samtools view \"$f\"; done | awk '{print $1 \"\\t\" " +
                                   "int($2 / 64) % 4}' | LC_ALL=C sort"),
                     expected);
  }
}

// Within intervals each algorithm writes the reads samtools finds there in
// the BAM, a read placing no reference base among them where it starts on an
// interval's first base. Before, Dedup lacked 27 of them (89 over 100-base
// shards), and from a CRAM every algorithm lacked those of the intervals'
// first bases (ReadWriter wrote 3 of the 12 reads at chrA:1).
TEST(EdgeReadsRunTest, IntervalsWriteTheReadsSamtoolsFindsInThem) {
  TempDir dir("edge_intervals");
  const std::string bed =
      dir.write("iv.bed", "chrA\t0\t1\nchrA\t1000\t1500\nchrA\t2000\t2100\nchrB\t0\t400\nchrB\t2400\t2401\n");
  const std::string expected = readKeys("-L '" + bed + "' '" + kBam + "'");
  ASSERT_GT(expected.size(), 5000u);
  const std::string score = dir.file("score.txt.gz");
  runOk({"-i", kBam, "--algo", "LocusCollector", "--fun", "score_info", score});
  for (const std::string& input : kInputs) {
    for (const auto& layout : {std::vector<std::string>{"-t", "1"}, kLayouts.back()}) {
      SCOPED_TRACE(input + " " + layout.back());
      runOk(joined(joined({"-i", input, "--interval", bed}, layout),
                   {"--algo", "ReadWriter", dir.file("ReadWriter.bam"), "--algo", "Dedup", "--score_info", score,
                    dir.file("Dedup.bam"), "--algo", "RNASplitReadsAtJunction", "--reassign_mapq", "255:60",
                    dir.file("RNASplit.bam")}));
      for (const char* out : {"ReadWriter", "Dedup", "RNASplit"}) {
        SCOPED_TRACE(out);
        EXPECT_SAME_TEXT(readKeys("'" + dir.file(std::string(out) + ".bam") + "'"), expected);
      }
    }
  }
}

// A written BAM's index is the one samtools makes of it. Before, a read
// placing no reference base at the first base of a 16 kb window of the
// index was indexed over no base: a region query there through our index
// started past it (samtools found 7 of the 12 reads at chrD:16385).
TEST(EdgeReadsRunTest, AWrittenIndexPlacesReadsAsSamtoolsIndexesThem) {
  TempDir dir("edge_index");
  const std::string out = dir.file("out.bam");
  runOk({"-i", kBam, "-t", "4", "--algo", "ReadWriter", out});
  commandOutput("samtools index -o '" + dir.file("samtools.bai") + "' '" + out + "'");
  EXPECT_EQ(runCommand("cmp '" + out + ".bai' '" + dir.file("samtools.bai") + "'").status, 0);
  for (const char* region : {"chrD:16385-16385", "chrD:32769-32769"}) {
    SCOPED_TRACE(region);
    EXPECT_EQ(readKeys("-X '" + out + "' '" + out + ".bai' " + region), readKeys("'" + kBam + "' " + region));
  }
}
