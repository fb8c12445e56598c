// RNASplitRunTest.cpp: whole RNASplitReadsAtJunction runs on hand-made
// spliced reads: no N left, one record per piece, valid output, the MAPQ
// mapping, the same records for threads, shard and window sizes and split
// runs, the histogram files and the option errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FailingRuns.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// A multiple of 60, so the FASTA lines written below are all full; faidx needs lines of equal
// length within a contig, save the last.
constexpr int kContig = 60000;

// The same seed gives the same bases on each run. They are taken from bits 16 and 17 because the
// low bits of such a generator repeat after a few steps; the unsigned product wraps by definition.
std::string bases(int n, unsigned seed) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.push_back("ACGT"[(seed >> 16) & 3]);
  }
  return s;
}

// Adds up the elements that use read bases, so the result must equal the length of SEQ:
// 10M100N5D20M100N10M gives 40, and 50M1050H gives 50 because hard-clipped bases are not stored. A
// "*" gives 0.
int queryLength(const std::string& cigar) {
  int n = 0, number = 0;
  for (char c : cigar) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      continue;
    }
    if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X') n += number;
    number = 0;
  }
  return n;
}

int innerSkips(const std::string& cigar) { return static_cast<int>(std::count(cigar.begin(), cigar.end(), 'N')); }

// The reference, and reads at many positions with the CIGAR cases, MAPQ 255
// for some, and unplaced reads.
struct Data {
  TempDir dir{"rnasplit_runs"};
  std::string ref, bam;
  // Comes to 493: the 219 reads of the loop make 475 pieces (13 for each round of six CIGARs), and
  // to these come 1 for ov1, 12 for the s reads and 5 unplaced reads.
  int expected = 0;  // records a split run writes

  Data() {
    const std::string seq = bases(kContig, 7);
    std::string fa = ">chr1\n";
    for (int i = 0; i < kContig; i += 60) fa += seq.substr(i, 60) + "\n";
    ref = dir.write("ref.fa", fa);
    commandOutput("samtools faidx '" + ref + "'");
    const char* cigars[] = {"50M1000N50M", "10S40M200N40M10S", "10M100N5D20M100N10M", "100M", "30M5000N30M2000N40M",
                            "60M20000N40M"};
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(kContig) +
                      "\n@RG\tID:rg1\tSM:s1\n";
    int n = 0;
    // Starts stay below 30000 and the longest read spans 60 + 20000 + 40 = 20100 bases, so no read
    // runs off the contig.
    for (int pos = 100; pos < kContig - 30000; pos += 137) {
      const std::string cigar = cigars[n % 6];
      const int len = queryLength(cigar);
      // One unbroken stretch of the reference, skips not left out: the second 50M of a 50M1000N50M
      // read carries the first 50 bases of its intron, not those of the next exon.
      std::string read = seq.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(len));
      // Every fifth read gets one changed base, third from its end. As 5 and 6 share no factor,
      // the change meets all six CIGARs in turn.
      if (n % 5 == 0) read[static_cast<std::size_t>(len - 3)] = read[static_cast<std::size_t>(len - 3)] == 'A' ? 'C' : 'A';
      // With six CIGARs in rotation, MAPQ 255 falls on the first and the fourth of them only,
      // 50M1000N50M and 100M.
      const int mapq = n % 3 == 0 ? 255 : 60;
      sam += "q" + std::to_string(n) + "\t0\tchr1\t" + std::to_string(pos + 1) + "\t" + std::to_string(mapq) + "\t" +
             cigar + "\t*\t0\t0\t" + read + "\t" + std::string(static_cast<std::size_t>(len), 'I') + "\tRG:Z:rg1\n";
      // Holds as long as no CIGAR here begins or ends with N, since a skip at an end makes no
      // piece of its own.
      expected += innerSkips(cigar) + 1;
      ++n;
    }
    // Ends 10 bases into the intron of q0 (50M1000N50M at 100) with two
    // differences there: clipped back to the junction.
    {
      std::string read = seq.substr(60, 100);
      // The read starts at 60, so its base 90 lies on 150, the first base of the intron; the
      // changes at 93 and 97 fall on 153 and 157. Both are needed, as a single difference would be
      // kept.
      for (int at : {93, 97}) read[static_cast<std::size_t>(at)] = read[static_cast<std::size_t>(at)] == 'A' ? 'C' : 'A';
      sam += "ov1\t0\tchr1\t61\t60\t100M\t*\t0\t0\t" + read + "\t" + std::string(100, 'I') + "\tRG:Z:rg1\n";
      ++expected;
    }
    // Spliced reads of one place on both strands, their names out of order:
    // the pieces of each place go by strand, then name.
    for (const char* name : {"s3", "s1", "s2"})
      for (const char* flag : {"16", "0"}) {
        // Here the bases do follow the splice: 40000-40049, then 41050-41099 after the skip of
        // 1000.
        const std::string read = seq.substr(40000, 50) + seq.substr(41050, 50);
        sam += std::string(name) + "\t" + flag + "\tchr1\t40001\t60\t50M1000N50M\t*\t0\t0\t" + read + "\t" +
               std::string(100, 'I') + "\tRG:Z:rg1\n";
        expected += 2;
      }
    for (int k = 0; k < 5; ++k) {
      sam += "z" + std::to_string(k) + "\t4\t*\t0\t255\t*\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:rg1\n";
      ++expected;
    }
    const std::string samPath = dir.write("in.sam", sam);
    bam = dir.file("in.bam");
    // The reads were appended in no order of position (ov1 starts before q0), so they are sorted
    // before the index is built.
    commandOutput("samtools sort -o '" + bam + "' '" + samPath + "' 2>/dev/null && samtools index '" + bam + "'");
  }

  // Driver options must come before --algo and those of the algo after it, with the output path
  // last.
  ToolResult run(const std::string& out, const std::vector<std::string>& driver,
                 const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-r", ref, "-i", bam};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("RNASplitReadsAtJunction");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    return runTool(KESTROVA_BINARY, args);
  }
  std::string split(const std::string& name, const std::vector<std::string>& driver = {"-t", "4"},
                    const std::vector<std::string>& options = {"--reassign_mapq", "255:60"}) const {
    const std::string out = dir.file(name);
    ToolResult r = run(out, driver, options);
    // A failed run is recorded but does not stop the test; the path is returned all the same.
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
};

// Built at first use and then shared by the tests, with one directory for all their outputs. A new
// test needs output names of its own, or it overwrites those of another.
const Data& data() {
  static Data d;
  return d;
}

// Taken without the header, so that header lines that differ from run to run cannot upset a
// comparison.
std::string records(const std::string& bam) { return commandOutput("samtools view '" + bam + "'"); }

}  // namespace

TEST(RNASplitRunTest, PiecesWithoutSkipsValidAndRemapped) {
  const Data& d = data();
  const std::string out = d.split("out.bam");
  EXPECT_EQ(runCommand("samtools quickcheck '" + out + "'").status, 0);
  // Indexing fails on a BAM out of coordinate order, so this checks the sort order too.
  EXPECT_EQ(runCommand("samtools index -o '" + d.dir.file("o.bai") + "' '" + out + "'").status, 0);
  const auto lines = splitLines(records(out));
  EXPECT_EQ(static_cast<int>(lines.size()), d.expected);
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (int i = 0; i < 11; ++i) {
      std::size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    SCOPED_TRACE(line.substr(0, 80));
    EXPECT_EQ(f[5].find('N'), std::string::npos);
    // Unplaced reads keep theirs.
    EXPECT_EQ(f[4], f[0][0] == 'z' ? "255" : "60");
    // An unplaced read has CIGAR "*", for which queryLength gives 0 although SEQ holds 8 bases.
    if (f[5] != "*") {
      EXPECT_EQ(queryLength(f[5]), static_cast<int>(f[9].size()));
    }
  }
  // Picard finds no kind of error that the input lacks (its unplaced reads
  // carry MAPQ 255 on purpose).
  auto errorKinds = [](const std::string& bam) {
    // Only the kind of each error is kept and its count cut away, because one read can become
    // several records and the counts need not agree.
    return commandOutput("PicardCommandLine ValidateSamFile I='" + bam +
                         "' MODE=SUMMARY 2>/dev/null | grep '^ERROR:' | cut -f 1 | sort; true");
  };
  EXPECT_SAME_TEXT(errorKinds(out), errorKinds(d.bam));
}

// The pieces come sorted by position, strand, then name, whatever order
// their reads had.
TEST(RNASplitRunTest, PiecesInPositionStrandNameOrder) {
  const Data& d = data();
  const std::string out = d.split("order.bam");
  // Lower than any real key, as SAM positions of placed reads start at 1.
  std::tuple<long, int, std::string> last{-1, 0, ""};
  int ties = 0;
  for (const std::string& line : splitLines(commandOutput("samtools view -F 4 '" + out + "' | cut -f 1,2,4"))) {
    std::istringstream fields(line);
    std::string name;
    int flag = 0;
    long pos = 0;
    fields >> name >> flag >> pos;
    // Masking with 16 leaves only the strand, 0 for forward and 16 for reverse, so at 40001 the
    // order is s1, s2, s3 forward, then s1, s2, s3 reverse.
    const std::tuple<long, int, std::string> key{pos, flag & 16, name};
    EXPECT_LE(last, key) << line;
    ties += std::get<0>(last) == pos;
    last = key;
  }
  // The six s reads put six pieces at 40001 and six at 41051, which makes 5 neighbouring pairs at
  // each place. Without such ties the strand and name order would go untested.
  EXPECT_GE(ties, 10);
}

TEST(RNASplitRunTest, SameRecordsForThreadsWindowsAndSplitRuns) {
  const Data& d = data();
  const std::string base = records(d.split("t1.bam", {"-t", "1"}));
  struct Case { std::vector<std::string> driver; std::vector<std::string> options; const char* why; };
  const Case cases[] = {
      {{"-t", "8"}, {"--reassign_mapq", "255:60"}, "8 threads"},
      {{"-t", "4", "--traverse_param", "3000/700"}, {"--reassign_mapq", "255:60"}, "small shards and windows"},
      {{"-t", "4", "--traverse_param", "10000"}, {"--reassign_mapq", "255:60"}, "shards of 10000"},
      {{"-t", "4"}, {"--reassign_mapq", "255:60", "--readahead", "100", "--readbehind", "200"}, "short reach"},
      {{"-t", "4"}, {"--reassign_mapq", "255:60", "--readahead", "500", "--readbehind", "2000"}, "long reach"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_SAME_TEXT(records(d.split("c" + std::to_string(i++) + ".bam", c.driver, c.options)), base);
  }
  // A read can start in one part and have a piece in the other: q5 (60M20000N40M) starts at 786,
  // and its second piece at 20846 belongs to the second run, which must still find the read.
  d.split("p1.bam", {"-t", "4", "--shard", "chr1:1-20000"});
  // NO_COOR brings in the five unplaced reads, which no range of chr1 covers.
  d.split("p2.bam", {"-t", "4", "--shard", "chr1:20001-60000,NO_COOR"});
  // `samtools cat` joins without sorting, so the parts must be given in contig order to equal the
  // single run.
  commandOutput("samtools cat -o '" + d.dir.file("cat.bam") + "' '" + d.dir.file("p1.bam") + "' '" +
                d.dir.file("p2.bam") + "'");
  EXPECT_SAME_TEXT(records(d.dir.file("cat.bam")), base);
}

TEST(RNASplitRunTest, IgnoreOverhangAndHistograms) {
  const Data& d = data();
  const std::string reads = d.dir.file("reads.txt"), splices = d.dir.file("splices.txt");
  const std::string clipped = records(d.split("clip.bam", {"-t", "4"}, {"--reads_hist", reads, "--splices_hist", splices}));
  EXPECT_FALSE(readFile(reads).empty());
  EXPECT_FALSE(readFile(splices).empty());
  auto cigarOf = [](const std::string& text, const std::string& name) {
    // The tab after the name keeps ov1 from matching a longer name that starts the same way.
    for (const std::string& line : splitLines(text))
      if (line.rfind(name + "\t", 0) == 0) {
        std::size_t at = 0;
        // Stepping over five tabs leads to the sixth field, the CIGAR. A read that is not found
        // gives an empty string, which fails the comparisons below.
        for (int i = 0; i < 5; ++i) at = line.find('\t', at) + 1;
        return line.substr(at, line.find('\t', at) - at);
      }
    return std::string();
  };
  EXPECT_EQ(cigarOf(clipped, "ov1"), "90M10H");
  const std::string plain = records(d.split("plain.bam", {"-t", "4"}, {"--ignore_overhang", "--reads_hist", reads}));
  EXPECT_EQ(cigarOf(plain, "ov1"), "100M");
  // Without overhang clipping every step counts 0 pieces: one bin.
  const auto lines = splitLines(readFile(reads));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("0 ", 0), 0u);
  EXPECT_TRUE(lines.size() == 1 || lines[1].empty());
}

TEST(RNASplitRunTest, OptionErrorsStopBeforeAnyOutput) {
  const Data& d = data();
  struct Case { std::vector<std::string> options; std::string message; };
  const Case cases[] = {
      {{"--reassign_mapq", "60"}, "RNASplitReadsAtJunction: invalid reassign_mapq value, \"from:to\" expected"},
      {{"--reassign_mapq", "1:300"}, "RNASplitReadsAtJunction: invalid mapq values, [0,255] expected"},
      // Past int a value wrapped into a mapq (here 0:60); a blank or trailing
      // text is no number.
      {{"--reassign_mapq", "4294967296:60"}, "RNASplitReadsAtJunction: invalid mapq values, [0,255] expected"},
      {{"--reassign_mapq", "255: 60"}, "RNASplitReadsAtJunction: invalid reassign_mapq value, \"from:to\" expected"},
      {{"--reassign_mapq", "255:60x"}, "RNASplitReadsAtJunction: invalid reassign_mapq value, \"from:to\" expected"},
      {{"--readahead", "-5"}, "readahead"},
      {{"--readbehind", "abc"}, "Invalid readbehind value abc"},
      {{"--readahead", "400", "--readbehind", "600"}, "readbehind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string out = d.dir.file("bad.bam");
    ToolResult r = d.run(out, {}, c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Without a traversal no read would be split: passthru is refused.
  ToolResult r = d.run(d.dir.file("bad.bam"), {"--passthru"}, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Algo RNASplitReadsAtJunction does not support non-traversal mode\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(d.dir.file("bad.bam")));
  // The same data and path without the refused option succeed, so the refusals above come from the
  // options alone. This run creates bad.bam and so must follow the checks that it does not exist.
  r = d.run(d.dir.file("bad.bam"), {}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> args = {"-r", d.ref, "-i", d.bam, "--algo", "RNASplitReadsAtJunction"};
  r = runTool(KESTROVA_BINARY, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("RNASplitReadsAtJunction: missing output file"), std::string::npos) << r.err;
}

// Real spliced reads (given a read group and their excerpt's contig): one
// record per piece, none with N.
TEST(RNASplitRunTest, RealSplicedReads) {
  if (!haveSharedTestData()) return;
  const std::string dir = sharedTestData("freebayes/test/splice");
  const std::string bam = dir + "/1:883884-887618.bam", fa = dir + "/1:883884-887618.fa";
  TempDir tmp("rnasplit_real");
  const std::string in = tmp.file("in.bam"), out = tmp.file("out.bam");
  // The contig is renamed to the excerpt's own, with length 887618 - 883884 + 1 = 3735. awk keeps
  // only the records on contig 1 and gives each the read group fb that the new header declares.
  commandOutput("(printf '@HD\\tVN:1.0\\tSO:coordinate\\n@SQ\\tSN:1\\tLN:3735\\n@RG\\tID:fb\\tSM:s\\tPL:ILLUMINA\\n'; "
                "samtools view '" + bam + "' | awk 'BEGIN{OFS=\"\\t\"} $3==\"1\" {print $0 \"\\tRG:Z:fb\"}') "
                "| samtools sort -o '" + in + "' - 2>/dev/null && samtools index '" + in + "'");
  ToolResult r = runTool(KESTROVA_BINARY, {"--temp_dir", tmp.path(), "-t", "2", "-r", fa, "-i", in, "--algo",
                                           "RNASplitReadsAtJunction", "--reassign_mapq", "255:60", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // gsub returns how many N it replaced, so each record adds its skips plus one: 50M1000N50M
  // counts 2. The sum ends in a newline, as the count from samtools does, so the two texts compare
  // directly.
  const std::string pieces = commandOutput("samtools view '" + in + "' | awk '{n += gsub(/N/, \"N\", $6) + 1} END {print n}'");
  EXPECT_EQ(commandOutput("samtools view -c '" + out + "'"), pieces);
  EXPECT_EQ(commandOutput("samtools view '" + out + "' | awk '$6 ~ /N/' | wc -l"), "0\n");
  EXPECT_EQ(runCommand("samtools quickcheck '" + out + "'").status, 0);
}

// Without overhang clipping the records equal, one for one, those of the
// splitting rule written out on its own in a short pysam script.
TEST(RNASplitRunTest, RecordsMatchTheReferenceScript) {
  const Data& d = data();
  const std::string script = std::string(KESTROVA_TEST_DATA) + "/algo/rnasplit/split_reference.py";
  const std::string out = d.split("reference_cmp.bam", {"-t", "4"}, {"--reassign_mapq", "255:60", "--ignore_overhang"});
  // POS is lowered by 1 because pysam counts from 0. Both sides are sorted bytewise, so this
  // compares the records and not their order.
  const std::string ours = commandOutput("samtools view '" + out +
                                         "' | awk '{print $1, $2, $4 - 1, $6, $10, $11, $5}' | LC_ALL=C sort");
  const std::string reference = commandOutput(std::string(KESTROVA_PYTHON) + " '" + script + "' '" + d.bam +
                                              "' 255:60 | LC_ALL=C sort");
  // Two empty texts would compare equal, so a run without records has to fail here.
  EXPECT_FALSE(ours.empty());
  EXPECT_SAME_TEXT(ours, reference);
}

// Runs that fail once under way leave nothing behind (a window's failed fetch
// in the cut reference must not skip the window's reads).
TEST(RNASplitRunTest, RunsFailingMidwayLeaveNoOutput) {
  const Data& d = data();
  // Kept apart from the shared directory, which holds the outputs of the other tests.
  TempDir dir("rnasplit_failing");
  expectRunsFailingMidwayLeaveNoOutput(KESTROVA_BINARY, "RNASplitReadsAtJunction", d.ref, d.bam, 30000, dir);
}
