// QualCalRunTest.cpp: whole runs of the tool: QualCal's options and modes,
// tables that do not depend on threads or on how the run is split, and
// tables applied to reads on input (-q, QualCalFilter, keep_oq, use_oq).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "QualCalTestData.h"
#include "QualCalTestUtil.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace qcal_test;

namespace {

// Ends in a slash, so file names are appended to it as they are.
const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kData + "ref.fa";
const std::string kShort = kData + "short.bam";

// Hands back status and stderr unjudged, for the tests that expect a failure or read a warning;
// run() below is for steps that must succeed.
ToolResult kestrova(const std::vector<std::string>& args) { return runTool(KESTROVA_BINARY, args); }

// A run that must succeed.
void run(const std::vector<std::string>& args) {
  ToolResult r = kestrova(args);
  // ASSERT_EQ may stand only in a function that returns void, and it leaves this helper alone: the
  // test is marked as failed, but the calling test goes on to its next line.
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string sh(const std::string& command) { return commandOutput(command); }

// A block-gzipped, tabix-indexed VCF of known sites with `contigLine` in its
// header: SNPs and deletions every 997 bases of chr1 and chr2, some of them
// across the traversal's window and shard borders.
std::string knownSitesVcf(const TempDir& dir, const std::string& name, const std::string& contigLine) {
  // `contigLine` is pasted straight in front of the #CHROM line, so it must bring its own newline.
  std::string text = "##fileformat=VCFv4.2\n" + contigLine +
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  // Positions run 500, 1497, 2494 and so on to 38386, 39 on each contig. As 997 leaves 1 when
  // divided by 3, every third site has the five-base REF: 500 gives A, 1497 gives ACGTA (bases
  // 1497 to 1501), 2494 gives A again. The rows come out sorted by contig and position, which
  // tabix needs.
  for (const char* contig : {"chr1", "chr2"})
    for (int pos = 500; pos < 39000; pos += 997)
      text += std::string(contig) + "\t" + std::to_string(pos) + "\t.\t" + (pos % 3 ? "A" : "ACGTA") + "\tC\t.\t.\t.\n";
  std::string path = dir.write(name, text);
  // bgzip replaces the plain file by the .gz, and tabix puts the .tbi index beside it, so only the
  // path with .gz added can be used afterwards.
  commandOutput("bgzip -f '" + path + "' && tabix -p vcf '" + path + ".gz'");
  return path + ".gz";
}

// The quality and aux columns of every record, one line per record.
std::string qualitiesAndTags(const std::string& bam) {
  // Columns 1 and 2, the read name and flag, stay in so that a difference can be traced to its
  // record and a change in record order shows up; positions, CIGAR and bases are left out of the
  // comparison.
  return sh("samtools view '" + bam + "' | cut -f 1,2,11-");
}

}  // namespace

TEST(QualCalRunTest, OptionAndModeErrors) {
  TempDir dir;
  const std::string out = dir.file("out.table");
  // Same contig name, but one base shorter than the 60000 that the table test below declares for
  // chr1, so the length alone must make the VCF incompatible.
  const std::string mismatched = knownSitesVcf(dir, "short.vcf", "##contig=<ID=chr1,length=59999>\n");
  const std::string unindexed =
      dir.write("plain.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first four cases give neither reference nor reads, the next two give both to modes that
  // work on tables only, the next two give one without the other, and the rest go wrong in
  // QualCal's own options or its known sites. The message is looked for anywhere in stderr; for
  // the absent VCF only its path is asked for.
  const Case cases[] = {
      {{"--algo", "QualCal"}, "QualCal: missing output file"},
      {{"--algo", "QualCal", out, "extra"}, "QualCal: extra argument after output"},
      {{"--algo", "QualCal", out}, "QualCal: --merge or --plot option is expected, or missing input reference and bam files"},
      {{"--algo", "QualCal", "--plot", out}, "QualCal: no input for plot"},
      {{"-r", kRef, "-i", kShort, "--algo", "QualCal", "--merge", out, "p"},
       "QualCal: --merge must not have input reference or bam files"},
      {{"-r", kRef, "-i", kShort, "--algo", "QualCal", "--plot", "--after", "x", out},
       "QualCal: --plot must not have input reference or bam files"},
      {{"-i", kShort, "--algo", "QualCal", out}, "Error: QualCal: Missing reference"},
      {{"-r", kRef, "--algo", "QualCal", out}, "Error: QualCal: Missing bam input"},
      {{"-r", kRef, "-i", kShort, "--algo", "QualCal", "-x", out}, "QualCal: unknown option"},
      {{"-r", kRef, "-i", kShort, "--algo", "QualCal", "--cycle_val_max", "-5", out}, "QualCal: Invalid cycle_val_max -5"},
      {{"-r", kRef, "-i", kShort, "--algo", "QualCal", "-k", dir.file("none.vcf"), out}, dir.file("none.vcf")},
      {{"-r", kRef, "-i", kShort, "--algo", "QualCal", "-k", mismatched, out},
       "QualCal: Contigs in vcf " + mismatched + " are not compatible with reference"},
      {{"-r", kRef, "-i", kShort, "--algo", "QualCal", "-k", unindexed, out},
       "Error: Failed to load index for " + unindexed +
           ": a .tbi or .idx index is needed beside it; compress the file with bgzip and index it with tabix\n"},
  };
  for (const Case& c : cases) {
    ToolResult r = kestrova(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  ToolResult help = kestrova({"-h", "--algo", "QualCal"});
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 can match only at the very start, so the usage must be the first thing
  // on stderr; the option line after it may stand anywhere.
  EXPECT_EQ(help.err.rfind("Usage for QualCal (calibration mode):\n", 0), 0u) << help.err;
  EXPECT_NE(help.err.find("  -k, --known_sites     VCF file of known polymorphic sites\n"), std::string::npos);
  // Without known sites the run warns and counts.
  ToolResult plain = kestrova({"-r", kRef, "-i", kShort, "--algo", "QualCal", out});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.err.find("QualCal: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n"),
            std::string::npos);
}

// A number without digits is refused rather than read as 0 (a chunk size of
// 0 would silently count every window on one thread); a cycle limit outside
// 1..1000000 keeps its own message.
TEST(QualCalRunTest, NumbersWithoutDigitsOrOutOfRangeStopTheRun) {
  TempDir dir;
  const std::string out = dir.file("out.table");
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // 5000000000 is made of digits but does not fit a 32-bit int, so it gets the range message and
  // not the invalid one. 1000001 and 0 lie one step outside the two ends of the cycle limit.
  const Case cases[] = {
      {{"--chunk_size", "many"}, "Error: QualCal: Invalid chunk_size value many"},
      {{"--chunk_size", "5000000000"}, "Error: QualCal: chunk_size val 5000000000 is out of range [-2147483648, 2147483647]"},
      {{"--cycle_val_max", "abc"}, "Error: QualCal: Invalid cycle_val_max value abc"},
      {{"--cycle_val_max", "1000001"}, "QualCal: Invalid cycle_val_max 1000001"},
      {{"--cycle_val_max", "0"}, "QualCal: Invalid cycle_val_max 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"-r", kRef, "-i", kShort, "--algo", "QualCal"};
    // The options go in before the output path, which is the last word; anything after it would be
    // an extra argument.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    ToolResult r = kestrova(args);
    EXPECT_EQ(r.status, 1);
    // The newlines on both sides ask for the whole line. A message with "Error: " added or dropped
    // in front, or with more text behind it, does not match.
    EXPECT_NE(r.err.find("\n" + c.message + "\n"), std::string::npos) << r.err;
  }
}

TEST(QualCalRunTest, AReferenceThatCannotBeReadFailsTheRun) {
  // The reference's index promises more bases than the file holds: the run
  // fails as the reference is opened (no table is written).
  TempDir dir;
  std::string text = readFile(kRef);
  dir.write("ref.fa", text.substr(0, text.size() / 2));
  dir.write("ref.fa.fai", readFile(kRef + ".fai"));
  ToolResult r = kestrova({"-r", dir.file("ref.fa"), "-i", kShort, "--algo", "QualCal", dir.file("t.table")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("FASTA file " + dir.file("ref.fa") + " is shorter than its index says"), std::string::npos)
      << r.err;
  // The stream opens only if the file exists, so this shows that the failed run left no table.
  EXPECT_FALSE(std::ifstream(dir.file("t.table")).good());
}

// The table of one run on one thread is the yardstick; each later way of running with the same
// known sites must give the same text.
TEST(QualCalRunTest, TheSameTableWhateverTheThreadsOrTheSplit) {
  TempDir dir;
  auto path = [&](const char* name) { return dir.file(name); };
  // The header lists chr1 alone although there are rows on chr2 too; the runs below must accept
  // such a VCF.
  const std::string sites = knownSitesVcf(dir, "sites.vcf", "##contig=<ID=chr1,length=60000>\n");
  run({"-t", "1", "-r", kRef, "-i", kShort, "--algo", "QualCal", "-k", sites, path("one.table")});
  const std::string expected = readFile(path("one.table"));
  // Stops the test if grp1 has no M rows, since tables without counts could agree with each other
  // and prove nothing.
  ASSERT_NE(expected.find("\ngrp1\tM\t"), std::string::npos);
  // If -k were ignored, all the comparisons below would still hold; the table without sites has to
  // differ to show that the sites count.
  run({"-t", "1", "-r", kRef, "-i", kShort, "--algo", "QualCal", path("nosites.table")});
  EXPECT_NE(readFile(path("nosites.table")), expected);  // the sites were left out
  // Many small shards and windows, counted in jobs of 7 reads on 8 threads.
  run({"-t", "8", "-r", kRef, "-i", kShort, "--traverse_param", "3000/250", "--algo", "QualCal", "--chunk_size", "7",
       "-k", sites, path("eight.table")});
  EXPECT_SAME_TEXT(readFile(path("eight.table")), expected);
  // Two processes owning complementary parts of the genome, merged.
  run({"-t", "4", "-r", kRef, "-i", kShort, "--traverse_param", "9000/1000", "--shard", "chr1:1-30000", "--algo",
       "QualCal", "-k", sites, path("p1.bin")});
  // This shard list takes up at chr1:30001, right after the first part's chr1:30000, so that the
  // two parts neither overlap nor leave a gap.
  run({"-t", "4", "-r", kRef, "-i", kShort, "--traverse_param", "9000/1000", "--shard",
       "chr1:30001-60000,chr2,chr3,chr4,NO_COOR", "--algo", "QualCal", "-k", sites, path("p2.bin")});
  // The output comes first, then the parts in genome order; the merge refuses p2 before p1. It
  // also refuses -r and -i, so none are given here.
  run({"--algo", "QualCal", "--merge", path("merged.table"), path("p1.bin"), path("p2.bin")});
  EXPECT_SAME_TEXT(readFile(path("merged.table")), expected);
}

TEST(QualCalRunTest, TablesAppliedOnInput) {
  TempDir dir;
  auto path = [&](const char* name) { return dir.file(name); };
  run({"-r", kRef, "-i", kShort, "--algo", "QualCal", path("t.table")});
  const std::string table = path("t.table");
  // -q is the read filter with a table parameter.
  run({"-t", "4", "-r", kRef, "-i", kShort, "-q", table, "--algo", "ReadWriter", path("q.bam")});
  // Runs on 2 threads where the -q run has 4, so the comparison below also shows that the thread
  // count changes neither the records nor their order.
  run({"-t", "2", "-r", kRef, "-i", kShort, "--read_filter", "QualCalFilter,table=" + table, "--algo", "ReadWriter",
       path("f.bam")});
  sh("samtools quickcheck -v '" + path("q.bam") + "'");
  const std::string recalibrated = qualitiesAndTags(path("q.bam"));
  EXPECT_SAME_TEXT(recalibrated, qualitiesAndTags(path("f.bam")));
  // Without this, two runs that both left the reads untouched would pass the comparison above.
  EXPECT_NE(recalibrated, qualitiesAndTags(kShort));
  // The number of records with a BI tag and a BD tag after it must equal the number of all
  // records, so no read may go without them.
  EXPECT_EQ(sh("samtools view '" + path("q.bam") + "' | grep -c 'BI:Z:.*BD:Z:'"),
            sh("samtools view -c '" + path("q.bam") + "'"));
  // indel=false: base qualities alone, no BI/BD added.
  run({"-r", kRef, "-i", kShort, "--read_filter", "QualCalFilter,indel=false,table=" + table, "--algo", "ReadWriter",
       path("noindel.bam")});
  // grep -c prints 0 but exits with 1 when nothing matches; "|| true" turns that into success for
  // the shell command.
  EXPECT_EQ(sh("samtools view '" + path("noindel.bam") + "' | grep -c 'BI:Z:' || true"), "0\n");
  // Column 11 holds the base qualities, which must come out the same whether or not the indel tags
  // are written.
  EXPECT_SAME_TEXT(sh("samtools view '" + path("noindel.bam") + "' | cut -f 11"), sh("samtools view '" + path("q.bam") + "' | cut -f 11"));
}

TEST(QualCalRunTest, OqKeepsTheOldQualitiesAndBringsThemBack) {
  TempDir dir;
  auto path = [&](const char* name) { return dir.file(name); };
  run({"-r", kRef, "-i", kShort, "--algo", "QualCal", path("t.table")});
  const std::string table = path("t.table");
  // keep_oq saves the old qualities; use_oq brings them back and drops BI,
  // BD and OQ, leaving the input's records.
  run({"-r", kRef, "-i", kShort, "--read_filter", "QualCalFilter,keep_oq=true,table=" + table, "--algo", "ReadWriter",
       path("oq.bam")});
  // The qualities must really have changed, or bringing them back further down would prove
  // nothing.
  EXPECT_NE(sh("samtools view '" + path("oq.bam") + "' | cut -f 11"), sh("samtools view '" + kShort + "' | cut -f 11"));
  // C++ turns the \t into a real tab before the shell sees it, and the bracket needs that, because
  // grep would read a written \t there as a backslash or a t. "OQ:Z:" is five characters long, so
  // cut from the sixth on leaves the bare quality string, to be compared record by record with the
  // input's column 11.
  EXPECT_SAME_TEXT(sh("samtools view '" + path("oq.bam") + "' | grep -o 'OQ:Z:[^\t]*' | cut -c 6-"),
                   sh("samtools view '" + kShort + "' | cut -f 11"));
  // No table is named here: the old qualities come from the OQ tags of the reads alone.
  run({"-r", kRef, "-i", path("oq.bam"), "--read_filter", "QualCalFilter,use_oq=true", "--algo", "ReadWriter",
       path("restored.bam")});
  // Compares whole records, all columns and tags, so a leftover BI, BD or OQ tag would show up;
  // samtools view prints no header, which therefore is not compared.
  EXPECT_SAME_TEXT(sh("samtools view '" + path("restored.bam") + "'"), sh("samtools view '" + kShort + "'"));
}

TEST(QualCalRunTest, TablesThatCannotBeApplied) {
  TempDir dir;
  run({"-r", kRef, "-i", kShort, "--algo", "QualCal", dir.file("t.table")});
  const std::string table = dir.file("t.table");
  // One read group in two tables would be recalibrated twice.
  ToolResult twice = kestrova({"-r", kRef, "-i", kShort, "-q", table, "-q", table, "--algo", "ReadWriter",
                               dir.file("x.bam")});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("Error: read group grp1 is in more than one QualCal tables\n"), std::string::npos) << twice.err;
  EXPECT_NE(twice.err.find("Error: Conflicting QualCal tables"), std::string::npos) << twice.err;
  ToolResult missing = kestrova({"-r", kRef, "-i", kShort, "-q", dir.file("none.table"), "--algo", "ReadWriter",
                                 dir.file("y.bam")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Error: QualCal failed to load table file " + dir.file("none.table")), std::string::npos)
      << missing.err;
  // A damaged count is refused at start-up, by file and line, with no output
  // (it read as 0 and recalibrated with it).
  writeFile(dir.file("abc.table"), [&] {
    std::string text = readFile(table);
    // Looks for the first grp1 row after the RecalTable1 title, so that rows of an earlier table
    // are not hit. `row` is the newline before it, hence the row + 1 below.
    const std::size_t row = text.find("\ngrp1\t", text.find("RecalTable1"));
    // The four nested searches step from tab to tab and end at the fourth, just before the fifth
    // field, the Observations. In a row "grp1, a, b, c, 1234, d" split at tabs, 1234 becomes abc
    // and the tab after it stays.
    const std::size_t obs = text.find('\t', text.find('\t', text.find('\t', text.find('\t', row + 1) + 1) + 1) + 1);
    return text.replace(obs + 1, text.find('\t', obs + 1) - obs - 1, "abc");
  }());
  ToolResult damaged = kestrova({"-r", kRef, "-i", kShort, "-q", dir.file("abc.table"), "--algo", "ReadWriter",
                                 dir.file("d.bam")});
  EXPECT_EQ(damaged.status, 1);
  // The line number itself is left open, so the check holds if the table's layout shifts.
  EXPECT_NE(damaged.err.find(dir.file("abc.table") + " line "), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find(": the Observations \"abc\" is not a whole number"), std::string::npos) << damaged.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("d.bam")));
  // A table that lists none of the input's read groups only warns.
  writeFile(dir.file("other.table"), [&] {
    std::string text = readFile(table);
    // Each pass renames one grp1 and keeps the length and the tab. The new name no longer matches
    // the search, so the loop ends once none is left.
    for (std::size_t at; (at = text.find("grp1\t")) != std::string::npos;) text.replace(at, 4, "grpX");
    return text;
  }());
  ToolResult unused = kestrova({"-r", kRef, "-i", kShort, "-q", dir.file("other.table"), "--algo", "ReadWriter",
                                dir.file("z.bam")});
  EXPECT_EQ(unused.status, 0) << unused.err;
  EXPECT_NE(unused.err.find("Warning: none of the QualCal tables is applicable to the input BAM files\n"),
            std::string::npos);
  // The reads must pass through unchanged, with no tags added.
  EXPECT_SAME_TEXT(qualitiesAndTags(dir.file("z.bam")), qualitiesAndTags(kShort));
}

TEST(QualCalRunTest, RecalibratedReadsCountTrueAndPlotBeforeAndAfter) {
  NEED_SHARED_TESTDATA();
  TempDir dir;
  auto path = [&](const char* name) { return dir.file(name); };
  const std::string ref = gatkResource(kChr17Reference), bam = gatkResource(kChr17Bam);
  const std::string sites = bqsrResource(kChr17Dbsnp);
  // Three runs that build on each other: count the raw reads, write the reads with that table
  // applied, then count the new reads over the same known sites. The last table thus measures what
  // error in the qualities is left.
  run({"-t", "4", "-r", ref, "-i", bam, "--algo", "QualCal", "-k", sites, path("before.table")});
  run({"-t", "4", "-r", ref, "-i", bam, "-q", path("before.table"), "--algo", "ReadWriter", path("recal.bam")});
  run({"-t", "4", "-r", ref, "-i", path("recal.bam"), "--algo", "QualCal", "-k", sites, path("after.table")});
  // Every well-filled quality bin of the recalibrated reads is as good as it says.
  int bins = 0;
  auto tables = tableRows(readFile(path("after.table")));
  // A table missing from the file gives an empty list here, which the check on `bins` below
  // catches.
  for (const auto& row : tables["RecalTable1"]) {
    // Field 4 is the number of observations. At quality 30 a bin of 10000 bases holds only about
    // 10 errors, so in smaller bins chance alone moves the measured quality a good deal.
    if (std::stoll(row[4]) < 10000) continue;
    ++bins;
    // Field 1 is the bin's stated quality and field 3 the one it is measured against: a bin of 30
    // passes with 30.8 and fails with 31.2.
    EXPECT_LE(std::abs(std::stod(row[3]) - std::stod(row[1])), 1.0) << row[0] << " " << row[1] << " " << row[2];
  }
  // Guards against a loop that skipped every row and so checked nothing.
  EXPECT_GT(bins, 0);
  run({"--algo", "QualCal", "--plot", "--before", path("before.table"), "--after", path("after.table"), path("plot.csv")});
  std::istringstream lines(readFile(path("plot.csv")));
  std::string line;
  int before = 0, after = 0;
  while (std::getline(lines, line)) {
    // Nine commas make ten fields, asked of every line, a heading included.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 9) << line;
    // The size test comes first because size() - 7 would wrap round on a shorter line and compare
    // would throw. The result is a bool, so each matching line adds 1.
    before += line.size() > 7 && line.compare(line.size() - 7, 7, ",Before") == 0;
    after += line.size() > 6 && line.compare(line.size() - 6, 6, ",After") == 0;
  }
  // Both labels must occur, so that neither input table was dropped from the plot.
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}
