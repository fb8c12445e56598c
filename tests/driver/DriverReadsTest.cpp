// DriverReadsTest.cpp: whole runs over real BAM inputs with a test algorithm
// that lists the reads it is handed, against samtools: one and three inputs,
// the default flag mask and the mapping-quality filter, the unplaced reads,
// 1 and 8 threads, --replace_rg, and the header problems that stop a run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Each test runs the test driver with the _ReadCount algorithm, which writes the reads it receives
// to a file, and compares that file with what samtools prints for the same inputs. listReads makes
// the run and returns both its outcome and the listing, while samtoolsReads and idxstatsTotal get
// the expected values through shell pipelines, so samtools and awk must be on the path. The
// driver's error output is searched for totals, read groups and messages. Runs meant to fail must
// end with status 1 before the algorithm prints anything.
const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kReadsData = std::string(KESTROVA_TEST_DATA) + "/readdata/reads/";
const std::string kRef = kData + "ref.fa";
const std::string kShort = kData + "short.bam";
const std::string kParts[] = {kReadsData + "readcache/part0.bam", kReadsData + "readcache/part1.bam",
                              kReadsData + "readcache/part2.bam"};

// samtools view lines as the test algorithm writes them: "name flag pos rg".
std::string samtoolsReads(const std::string& view) {
  // Optional tags start at field 12 of a SAM line. "RG:Z:" is five characters long, so the group
  // name starts at the sixth; a read without the tag gets "-".
  return commandOutput(view + " | awk '{rg=\"-\"; for (i = 12; i <= NF; ++i) if ($i ~ /^RG:Z:/) "
                              "rg = substr($i, 6); print $1, $2, $4, rg}'");
}

// Columns 3 and 4 of idxstats are the mapped and unmapped counts, and its last row holds the reads
// without a position. The sum is therefore the number of records in the files before any flag or
// quality filter. The inputs need an index.
std::string idxstatsTotal(const std::vector<std::string>& paths) {
  long total = 0;
  for (const std::string& path : paths)
    total += std::stol(commandOutput("samtools idxstats " + path + " | awk '{n += $3 + $4} END {print n}'"));
  return std::to_string(total);
}

struct Listing {
  ToolResult run;
  std::string reads;
};

// A run of the ReadCount algorithm; its listing of reads.
Listing listReads(std::vector<std::string> args, const std::vector<std::string>& algoArgs = {},
                  const std::vector<std::string>& env = {}) {
  TempDir dir;
  const std::string path = dir.file("reads");
  // The order matters: what precedes --algo is for the driver, what follows it is for the
  // algorithm. That is why the algorithm's own options are appended last.
  args.insert(args.end(), {"--algo", "_ReadCount", "--output", path});
  args.insert(args.end(), algoArgs.begin(), algoArgs.end());
  // Braced initialisers are evaluated left to right, so the run has ended before its file is read.
  // Both happen before dir is destroyed and takes the file with it.
  return {runTool(KESTROVA_TEST_DRIVER, args, env), readFile(path)};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(DriverReadsTest, OneInputOneAndEightThreads) {
  // 0x704 is the default mask: unmapped 0x4, secondary 0x100, failed quality checks 0x200 and
  // duplicate 0x400.
  const std::string expected = samtoolsReads("samtools view -F 0x704 " + kShort);
  // Guards the comparison below: if samtools failed, an empty expectation could match an empty
  // listing.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 5000);
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    Listing l = listReads({"-r", kRef, "-i", kShort, "-t", threads});
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_SAME_TEXT(l.reads, expected);
    // This total counts records before the mask is applied, unlike the 5000 reads handed to the
    // algorithm.
    EXPECT_TRUE(contains(l.run.err, "reads: " + idxstatsTotal({kShort}) + "\n")) << l.run.err;
    EXPECT_TRUE(contains(l.run.err, "ReadCount: 5000 reads\n"));
    EXPECT_TRUE(contains(l.run.err, "input file size: " + commandOutput("stat -c %s " + kShort)));
  }
}

TEST(DriverReadsTest, ThreeInputsInMergeOrderWithUnplacedReads) {
  // -c -p: read groups and programs of the same ID are one, as here.
  const std::string merged = "samtools merge -c -p -o - " + kParts[0] + " " + kParts[1] + " " + kParts[2];
  // pass=UNMAP keeps the unmapped reads, the unplaced tail included (last).
  const std::string expected = samtoolsReads(merged + " | samtools view -F 0x700 -");
  std::string one;
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    Listing l = listReads({"-i", kParts[0], "-i", kParts[1], "-i", kParts[2], "-r", kRef, "-t", threads},
                          {"--read_flag_mask", "pass=UNMAP"});
    ASSERT_EQ(l.run.status, 0) << l.run.err;
    // The texts are compared in order, so eight threads must deliver the same sequence as one.
    // Passing unmapped reads takes 0x4 out of the default mask, which leaves the 0x700 given to
    // samtools.
    EXPECT_SAME_TEXT(l.reads, expected);
    EXPECT_TRUE(contains(l.run.err, "reads: " + idxstatsTotal({kParts[0], kParts[1], kParts[2]}) + "\n"));
    EXPECT_TRUE(contains(l.run.err, "ReadCount rg: @RG\tID:grp1\tSM:sample1\tPL:ILLUMINA\n"
                                    "ReadCount rg: @RG\tID:grp2\tSM:sample2\tPL:ILLUMINA\n"));
  }
  // Without a reference the run covers the inputs' contigs all the same; the
  // mapping-quality filter (default threshold 10) as samtools -q 10 sees it.
  Listing q = listReads({"-i", kParts[0], "-i", kParts[1], "-i", kParts[2], "-t", "2", "--read_filter",
                         "MapQualFilter"});
  ASSERT_EQ(q.run.status, 0) << q.run.err;
  // No --read_flag_mask is given here, so the unmapped reads are dropped again and the mask is
  // back to 0x704.
  EXPECT_SAME_TEXT(q.reads, samtoolsReads(merged + " | samtools view -F 0x704 -q 10 -"));
}

TEST(DriverReadsTest, ReplaceRgRewritesTheInputAfterIt) {
  // The doubled backslash hands the driver a backslash and a t, which it turns into a tab in the
  // header line. The option stands between the inputs, so only the second one is rewritten.
  Listing l = listReads({"-r", kRef, "-i", kParts[0], "--replace_rg", "grp1=ID:grpX\\tSM:sX", "-i", kParts[1],
                         "-t", "4"});
  ASSERT_EQ(l.run.status, 0) << l.run.err;
  // The new line replaces the old one whole: grpX has no PL because the option gave none.
  EXPECT_TRUE(contains(l.run.err, "ReadCount rg: @RG\tID:grp1\tSM:sample1\tPL:ILLUMINA\n"
                                  "ReadCount rg: @RG\tID:grpX\tSM:sX\n"))
      << l.run.err;
  std::map<std::string, int> perGroup;
  std::size_t start = 0, end;
  // The group is the last space-separated field of each line. A final line without a newline would
  // not be counted.
  while ((end = l.reads.find('\n', start)) != std::string::npos) {
    std::string line = l.reads.substr(start, end - start);
    ++perGroup[line.substr(line.rfind(' ') + 1)];
    start = end + 1;
  }
  EXPECT_EQ(perGroup["grp1"], std::stoi(commandOutput("samtools view -c -F 0x704 " + kParts[0])));
  EXPECT_EQ(perGroup["grpX"], std::stoi(commandOutput("samtools view -c -F 0x704 " + kParts[1])));
  // Indexing the map above creates missing keys, so a lost group shows up there as a count of 0.
  // The size check rules out a third group, such as "-" for reads without a tag.
  EXPECT_EQ(perGroup.size(), 2u);
}

TEST(DriverReadsTest, HeaderProblemsStopTheRun) {
  const std::string hdr = kReadsData + "readcache/hdr_";
  struct Case { std::vector<std::string> args; std::string messages; };
  // The first case has several faults at once, and one run must report them all, in this order.
  // Its length message names the input just before the bad one, not the first input. Conflicts
  // with the reference have messages of their own, without the closing "Invalid input" line.
  const Case cases[] = {
      {{"-i", kShort, "-i", hdr + "unsorted.bam", "-i", hdr + "nosm.bam", "-i", hdr + "badlen.bam"},
       "Error: Incompatible contig length (chr3) among input BAM files: 25000 bases in BAM file " + hdr +
           "nosm.bam, 25001 in BAM file " + hdr + "badlen.bam\n"
       "Error: BAM file " + hdr + "unsorted.bam is not sorted by coordinate\n"
       "Readgroup grp1 with different attributes is present in multiple bam files: " + kShort + ", " + hdr +
       "unsorted.bam, " + hdr + "nosm.bam, " + hdr + "badlen.bam.\n"
       "Error: Invalid input BAM files\n"},
      {{"-r", kRef, "-i", hdr + "badlen.bam"},
       "Error: Contig chr3 has different size in the bam files than in the reference: 25001 bases in BAM file " + hdr +
           "badlen.bam, 25000 in the reference\n"},
      {{"-r", kRef, "-i", hdr + "renamed.bam"},
       "Error: Contig chr9 from the bam files is not present in the reference: BAM file " + hdr +
           "renamed.bam names it, 25000 bases long\n"},
      {{"-i", hdr + "nosm.bam"},
       "Error: Readgroup grp1 from BAM file " + hdr + "nosm.bam has no SM tag\nError: Invalid input BAM files\n"},
      {{"-r", kRef, "-i", kShort, "--interval", "chr7:1-100"}, "chr7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages);
    Listing l = listReads(c.args);
    EXPECT_EQ(l.run.status, 1);
    EXPECT_TRUE(contains(l.run.err, c.messages)) << l.run.err;
    EXPECT_FALSE(contains(l.run.err, "ReadCount:"));  // the run never began
  }
}

TEST(DriverReadsTest, ReadFlagMaskPrintedAndReplaceRgAfterTheLastInput) {
  Listing l = listReads({"-i", kShort, "--skip_no_coor", "--replace_rg", "grp1=ID:grpX\\tSM:sX"},
                        {"--read_flag_mask", "pass=DUP"}, {"PRINT_READ_FLAG_MASK=1"});
  ASSERT_EQ(l.run.status, 0) << l.run.err;
  // The twelve places stand for flag bits from 0x800 down to 0x1, with "-" for a bit that is not
  // filtered. Here q is 0x200, s is 0x100 and u is 0x4, which add up to 0x304; the place of 0x400
  // is empty because duplicates pass.
  EXPECT_TRUE(contains(l.run.err, "read_flag_mask: --qs-----u--\n")) << l.run.err;
  // The option after the last input only warns and changes nothing.
  EXPECT_TRUE(contains(l.run.err,
                       "Warning: No input BAM is after option --replace_rg grp1=\"ID:grpX\\tSM:sX\"\n"));
  // The listing includes each read's group, so this also shows that no read was moved to grpX.
  EXPECT_SAME_TEXT(l.reads, samtoolsReads("samtools view -F 0x304 " + kShort));
}

// The same problems in CRAM inputs name them as CRAM files; so does a CRAM
// input without an index that none could be made for.
TEST(DriverReadsTest, CramInputProblemsSayCram) {
  TempDir dir;
  const std::string cram = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/short.cram";
  // Makes a copy of the CRAM file with an edited header and unchanged reads, by way of a .sam file
  // holding the new header. --no-PG keeps samtools from adding a program line of its own. The
  // copies live in dir, which must outlast the runs below.
  auto reheader = [&](const std::string& name, const std::string& sedScript, bool index) {
    const std::string out = dir.file(name);
    CommandResult r = runCommand("samtools view -H '" + cram + "' | sed '" + sedScript + "' > '" + out +
                                 ".sam' && samtools reheader --no-PG '" + out + ".sam' '" + cram + "' > '" + out + "'" +
                                 (index ? " && samtools index '" + out + "'" : ""));
    EXPECT_EQ(r.status, 0) << r.out;
    return out;
  };
  const std::string noRg = reheader("norg.cram", "/^@RG/d", true);
  // Only the header's claim changes; the records stay in order, so samtools can still index the
  // file. With an index present, the run gets as far as the sort order check.
  const std::string unsorted = reheader("unsorted.cram", "s/SO:coordinate/SO:unsorted/", true);
  const std::string badLength = reheader("badlen.cram", "s/SN:chr3\\tLN:25000/SN:chr3\\tLN:25001/", true);
  // The same edit without an index stops the run earlier, with a different message.
  const std::string unindexed = reheader("unindexed.cram", "s/SO:coordinate/SO:unsorted/", false);
  struct Case { std::vector<std::string> args; std::string messages; };
  // Each case must start with -r, the reference, -i and an input, because the loop takes args[3]
  // as the first input's path. The wording follows the mix of inputs: "CRAM" when all are CRAM,
  // "BAM and CRAM" when both kinds are given.
  const Case cases[] = {
      {{"-r", kRef, "-i", noRg},
       "Error: There is no readgroup (@RG) in CRAM file " + noRg + "\nError: Invalid input CRAM files\n"},
      {{"-r", kRef, "-i", unsorted},
       "Error: CRAM file " + unsorted + " is not sorted by coordinate\nError: Invalid input CRAM files\n"},
      {{"-r", kRef, "-i", kShort, "-i", badLength},
       "Error: Incompatible contig length (chr3) among input BAM and CRAM files: 25000 bases in BAM file " + kShort +
           ", 25001 in CRAM file " + badLength + "\n"},
      {{"-r", kRef, "-i", unindexed},
       "Error: CRAM file " + unindexed +
           " has no usable index (.crai), and none can be made because it is not sorted by coordinate (its header "
           "has no @HD SO:coordinate); sort it with samtools sort and index it with samtools index\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages);
    Listing l = listReads(c.args);
    EXPECT_EQ(l.run.status, 1);
    EXPECT_TRUE(contains(l.run.err, c.messages)) << l.run.err;
    // Only the mixed case has a BAM file to name.
    if (c.args[3] != kShort) EXPECT_FALSE(contains(l.run.err, "BAM file")) << l.run.err;
    EXPECT_FALSE(contains(l.run.err, "ReadCount:"));  // the run never began
  }
}
