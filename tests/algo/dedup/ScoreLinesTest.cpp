// ScoreLinesTest.cpp: which reads of a window get a score line and what the
// line holds: 5' ends with clips and with deletions at a read's ends,
// scores, the distance and mask rules, the write range, the reduction to read
// ends with a twin, fixmate mode, mates without a contig or placed past its
// end, names with ";" and lines longer than 1 KiB.
#include "algo/dedup/ScoreLines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/dedup/DedupTestReads.h"
#include "readdata/vcf/VcfLineRecordHelper.h"
#include "testutil/SameText.h"

using namespace deduptest;

namespace {

struct Window {
  std::uint32_t writeStart = 0, writeEnd = 100000;
};

// The score lines of the reads of chr1 (one window holding them all), in
// file order.
std::string scoreLines(const std::vector<std::string>& records, const ScoreLineParams& params, Window window = {},
                       const std::string& contigs = kContigs) {
  TempDir dir("score_lines");
  CachedBam bam(writeBam(dir, "reads", records, contigs));
  ReadList reads = bam.reads("chr1", 0, 100000);
  VcfLineRecordHelper lines("LocusCollector", dir.file("score.txt"), dir.path(), 1 << 20);
  writeScoreLines(window.writeStart, window.writeEnd, reads, params, lines);
  lines.close();
  std::string text;
  for (const auto& [path, ranges] : lines.ranges) text += readFile(path);
  return text;
}

ScoreLineParams noReduction() {
  ScoreLineParams p;
  p.scoreInfoReduce = 0;
  return p;
}

}  // namespace

TEST(ScoreLinesTest, FivePrimeEndsAlignEndAndScore) {
  // SAM positions are 1-based: "fwd" starts at 3 (0-based), "rev" at 100.
  const std::string lines = scoreLines(
      {sam("fwd", 0x1 | 0x40, "chr1", 4, "10S20M", "chr2", 501),
       sam("rev", 0x1 | 0x10 | 0x80, "chr1", 101, "2H50M5S", "chr2", 801),
       sam("q", 0x1 | 0x40, "chr1", 2001, "4M", "chr2", 9, "ACGT", "+/0I"),
       sam("noqual", 0x1 | 0x40, "chr1", 3001, "4M", "chr2", 9, "ACGT", "*")},
      noReduction());
  // The flag word carries status bit 0: the mate is on another contig.
  EXPECT_EQ(lines,
            "chr2\t9\t*\t*\t*\t*\t*\t2000;2004;55;65601;3;q\n"
            "chr2\t9\t*\t*\t*\t*\t*\t3000;3004;0;65601;4;noqual\n"
            "chr2\t501\t*\t*\t*\t*\t*\t-7;23;900;65601;1;fwd\n"
            "chr2\t801\t*\t*\t*\t*\t*\t154;150;1650;65681;2;rev\n");
}

TEST(ScoreLinesTest, SelectionRules) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::int32_t thr;
    std::int32_t fixmate;
    const char* written;  // names of the reads with a line, in line order
  };
  const Case cases[] = {
      {"600 apart pass, 599 apart do not",
       {sam("a", 0x1 | 0x40, "chr1", 1001, "10M", "=", 1601), sam("b", 0x1 | 0x40, "chr1", 2001, "10M", "=", 2600),
        sam("a", 0x1 | 0x80, "chr1", 1601, "10M", "=", 1001)},
       600, 0, "a,a"},
      {"another contig passes at any distance",
       {sam("x", 0x1 | 0x40, "chr1", 1001, "10M", "chr2", 1001)}, 600, 0, "x"},
      {"duplicates and QC failures are written; unpaired, secondary and supplementary reads are not",
       {sam("d", 0x1 | 0x400, "chr1", 1001, "10M", "chr2", 5), sam("f", 0x1 | 0x200, "chr1", 1002, "10M", "chr2", 6),
        sam("u", 0, "chr1", 1003, "10M", "*", 0), sam("s", 0x1 | 0x100, "chr1", 1004, "10M", "chr2", 7),
        sam("p", 0x1 | 0x800, "chr1", 1005, "10M", "chr2", 8)},
       600, 0, "d,f"},
      {"a read whose mate is unmapped is masked",
       {sam("m", 0x1 | 0x8, "chr1", 5001, "10M", "=", 1)}, 600, 0, ""},
      {"an unmapped read at its mate's position gets none, in either mode",
       {sam("n", 0x1 | 0x20, "chr1", 1001, "10M", "=", 1001), sam("n", 0x1 | 0x4, "chr1", 1001, "*", "=", 1001)},
       600, 1, ""},
      {"...unless the threshold is 0",
       {sam("n", 0x1 | 0x20 | 0x8, "chr1", 1001, "10M", "=", 1001), sam("n", 0x1 | 0x4, "chr1", 1001, "*", "=", 1001)},
       0, 1, "n,n"},
      {"in fixmate mode a mate without a contig gives no line",
       {sam("z", 0x1 | 0x8, "chr1", 5001, "10M", "*", 0)}, 600, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScoreLineParams params = noReduction();
    params.pairStartDistThr = c.thr;
    params.fixmate = c.fixmate;
    params.readFlagMask = c.fixmate ? 0x900 : 0x90C;
    std::string names;
    const std::string lines = scoreLines(c.records, params);
    for (std::size_t at = 0; at < lines.size();) {
      std::size_t end = lines.find('\n', at);
      if (!names.empty()) names += ',';
      names += lines.substr(lines.rfind(';', end) + 1, end - lines.rfind(';', end) - 1);
      at = end + 1;
    }
    EXPECT_EQ(names, c.written);
  }
}

// Each read is tested in the window whose write range holds its start.
TEST(ScoreLinesTest, OnlyReadsStartingInTheWriteRange) {
  const std::vector<std::string> records = {sam("a", 0x41, "chr1", 1000, "10M", "chr2", 5),
                                            sam("b", 0x41, "chr1", 1001, "10M", "chr2", 5),
                                            sam("c", 0x41, "chr1", 1500, "10M", "chr2", 5),
                                            sam("d", 0x41, "chr1", 1501, "10M", "chr2", 5)};
  const std::string lines = scoreLines(records, noReduction(), {1000, 1500});
  EXPECT_NE(lines.find(";b\n"), std::string::npos);
  EXPECT_NE(lines.find(";c\n"), std::string::npos);
  EXPECT_EQ(lines.find(";a\n"), std::string::npos);
  EXPECT_EQ(lines.find(";d\n"), std::string::npos);
  EXPECT_EQ(scoreLines(records, noReduction(), {1500, 1000}), "");
}

// With reduction, a read end is written only when another read of the list
// shares its 5' end, orientation and mate contig; that read may itself be
// one that gets no line.
TEST(ScoreLinesTest, ReductionKeepsReadEndsWithATwin) {
  const std::vector<std::string> records = {
      // Twins: "b" starts 2 bases later behind 2 soft-clipped bases.
      sam("a", 0x41, "chr1", 1001, "50M", "chr2", 100), sam("b", 0x41, "chr1", 1003, "2S48M", "chr2", 300),
      // Same 5' end, but the mate is reverse: no twin.
      sam("c", 0x61, "chr1", 1002, "1S49M", "chr2", 500),
      // Same 5' end and orientation, mate on chr1 far away: no twin.
      sam("d", 0x41, "chr1", 1004, "3S47M", "=", 9001),
      // Its only twin is a secondary read, which gets no line itself.
      sam("e", 0x41, "chr1", 2001, "50M", "chr2", 700), sam("e2", 0x141, "chr1", 2002, "1S50M", "chr2", 900),
      // Its only twin starts outside the write range.
      sam("f", 0x41, "chr1", 2998, "50M", "chr2", 1100), sam("f2", 0x41, "chr1", 3000, "2S48M", "chr2", 1300)};
  const Window window{1000, 2999};
  ScoreLineParams params;
  const std::string lines = scoreLines(records, params, window);
  EXPECT_EQ(lines,
            "chr2\t100\t*\t*\t*\t*\t*\t1000;1050;1500;65601;1;a\n"
            "chr2\t300\t*\t*\t*\t*\t*\t1000;1050;1500;65601;3;b\n"
            "chr2\t700\t*\t*\t*\t*\t*\t2000;2050;1500;65601;5;e\n"
            "chr2\t1100\t*\t*\t*\t*\t*\t2997;3047;1500;65601;7;f\n");
  // Fixmate mode and score_info_reduce 0 both write every selected read.
  params.fixmate = 1;
  params.readFlagMask = 0x900;
  const std::string fixmate = scoreLines(records, params, window);
  params.fixmate = 0;
  params.readFlagMask = 0x90C;
  params.scoreInfoReduce = 0;
  const std::string unreduced = scoreLines(records, params, window);
  EXPECT_SAME_TEXT(fixmate, unreduced);
  EXPECT_EQ(unreduced.find(";f2\n"), std::string::npos);
  for (const char* name : {";a\n", ";b\n", ";c\n", ";d\n", ";e\n", ";f\n"})
    EXPECT_NE(unreduced.find(name), std::string::npos) << name;
}

TEST(ScoreLinesTest, EmptyWindowWritesNothing) { EXPECT_EQ(scoreLines({}, ScoreLineParams{}), ""); }

// Names may hold ";" (the name is all the text after the fifth one), and a
// line longer than 1 KiB (here through a long contig name) is written whole.
TEST(ScoreLinesTest, NamesWithSemicolonsAndLongLines) {
  const std::string longContig(1500, 'k');
  const std::string contigs = std::string(kContigs) + "@SQ\tSN:" + longContig + "\tLN:1000\n";
  const std::string lines =
      scoreLines({sam("r;1;x", 0x41, "chr1", 1001, "10M", "chr2", 5),
                  sam("r2", 0x41, "chr1", 1002, "10M", longContig, 7)},
                 noReduction(), {}, contigs);
  EXPECT_EQ(lines,
            "chr2\t5\t*\t*\t*\t*\t*\t1000;1010;300;65601;1;r;1;x\n" + longContig +
                "\t7\t*\t*\t*\t*\t*\t1001;1011;300;65601;2;r2\n");
}

// A deletion at a read's end places no base: the 5' end is where the read's
// first (on the reverse strand its last) aligned base lies, moved out over
// the soft clips, as for the alignment spelled without it. A read whose mate
// is placed past its contig's end (chr2 has 50,000 bases) files no record
// there.
TEST(ScoreLinesTest, EndsOfReadsWithDeletionsAtTheirEndsAndMatesPastTheContig) {
  struct Case {
    const char* name;
    int flag;
    int pos1;
    const char* cigar;
    int fivePrime;  // 0-based; -1: no line
  };
  const Case cases[] = {
      {"f_plain", 0x41, 1001, "100M", 1000},
      {"f_lead", 0x41, 996, "5D100M", 1000},        // 100M at 1001
      {"f_clip_lead", 0x41, 996, "5S5D95M", 995},   // 5S95M at 1001
      {"f_hard_lead", 0x41, 996, "3H5D100M", 1000},
      {"f_trail", 0x41, 1001, "100M4D", 1000},
      {"r_plain", 0x51, 1001, "100M", 1099},
      {"r_trail", 0x51, 1001, "100M4D", 1099},      // 100M at 1001
      {"r_trail_clip", 0x51, 1001, "95M4D5S", 1099},  // 95M5S at 1001
      {"r_lead", 0x51, 996, "5D100M", 1099},
      {"f_none", 0x41, 2001, "10S50N", 1990},  // no aligned base: the alignment's start
      {"f_mate_past", 0x41, 3001, "100M", -1},
  };
  std::vector<std::string> records;
  std::map<std::string, int> expected;
  for (const Case& c : cases) {
    records.push_back(sam(c.name, c.flag, "chr1", c.pos1, c.cigar, "chr2", c.fivePrime < 0 ? 60001 : 501));
    if (c.fivePrime >= 0) expected[c.name] = c.fivePrime;
  }
  std::map<std::string, int> got;
  const std::string lines = scoreLines(records, noReduction());
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    const std::string info = lines.substr(lines.rfind('\t', end) + 1, end - lines.rfind('\t', end) - 1);
    got[info.substr(info.rfind(';') + 1)] = std::stoi(info);
    at = end + 1;
  }
  EXPECT_EQ(got, expected) << lines;
}
