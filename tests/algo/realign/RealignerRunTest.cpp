// RealignerRunTest.cpp: whole Realigner runs on reads simulated with planted
// indels and aligned with bwa: planted indels shown as mismatches get fixed,
// no read is lost, the output is valid and its mate fields agree with
// Picard's FixMateInformation; the same records for thread counts, shard
// sizes, the serial search and split runs; option errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FailingRuns.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_REALIGN_FIXTURE;
const std::string kRef = kFixture + "/ref.fa";
const std::string kInput = kFixture + "/input.bam";
const std::string kKnown = kFixture + "/known.vcf.gz";
const std::string kChecker = std::string(KESTROVA_TEST_DATA) + "/algo/realign/check_realign.py";

// Each test holds its own Runs, so output names need to differ only within one test.
struct Runs {
  TempDir dir{"realign_runs"};
  std::string path(const std::string& name) const { return dir.file(name); }

  // Argument order matters: driver options go before --algo, the algorithm's own options after its
  // name, and the output file last. A failed run is recorded but does not stop the test, so the
  // path comes back even then.
  std::string realign(const std::string& out, const std::vector<std::string>& driver = {},
                      const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-r", kRef, "-i", kInput};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("Realigner");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path(out));
    ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path(out);
  }
};

// Without -h samtools view prints no header, so runs started with different command lines can be
// compared by their records alone.
std::string records(const std::string& bam) { return commandOutput("samtools view '" + bam + "'"); }

// Sorting takes record order out of the comparison, since realigned reads may change places.
// Duplicate lines are kept, so a record written twice shows up as well as one that is lost.
std::vector<std::string> sortedColumns(const std::string& bam, const std::string& columns) {
  auto lines = splitLines(commandOutput("samtools view '" + bam + "' | cut -f " + columns));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// shown fixed lost falseBefore falseAfter
std::vector<long> checkCounts(const std::string& bam) {
  std::istringstream in(commandOutput(std::string(KESTROVA_PYTHON) + " '" + kChecker + "' '" + kRef + "' '" +
                                      kFixture + "/truth.tsv' '" + kInput + "' '" + bam + "'"));
  // If the checker prints nothing, the counts stay -1 and the checks on shown and lost reads fail
  // instead of passing on zeros.
  std::vector<long> v(5, -1);
  for (long& x : v) in >> x;
  return v;
}

}  // namespace

TEST(RealignerRunTest, FixesPlantedIndelsAndLosesNoRead) {
  Runs runs;
  const std::string out = runs.realign("out.bam", {"-t", "4"});
  EXPECT_EQ(runCommand("samtools quickcheck '" + out + "'").status, 0);
  // Indexing works only on coordinate-sorted records, so this also checks the output order.
  EXPECT_EQ(runCommand("samtools index -o '" + runs.path("x.bai") + "' '" + out + "'").status, 0);
  // Every input record once, unmapped ones included.
  EXPECT_EQ(sortedColumns(out, "1,2"), sortedColumns(kInput, "1,2"));
  const std::vector<long> c = checkCounts(out);
  SCOPED_TRACE(::testing::Message() << "shown " << c[0] << " fixed " << c[1] << " lost " << c[2] << " false "
                                    << c[3] << " -> " << c[4]);
  // Guards the ratio below: with few or no planted indels shown as mismatches it would prove
  // little.
  ASSERT_GT(c[0], 20);
  // At least 80 percent fixed, in whole numbers: 25 shown need 20 fixed (200 >= 200), and 21 need
  // 17 (170 >= 168).
  EXPECT_GE(c[1] * 10, c[0] * 8);
  EXPECT_EQ(c[2], 0);
  EXPECT_LE(c[4], c[3]);
  // Reads without OC keep their position and CIGAR; realigned ones carry OC
  // and no MD, and their NM agrees with samtools calmd.
  std::map<std::string, std::string> input;
  // The key is the text before the second tab, name and flag, because both reads of a pair share a
  // name. "r1, 99, chr1, ..." is stored under "r1, 99", with tabs between.
  for (const std::string& line : splitLines(commandOutput("samtools view '" + kInput + "' | cut -f 1-6")))
    input[line.substr(0, line.find('\t', line.find('\t') + 1))] = line;
  int moved = 0;
  for (const std::string& line : splitLines(records(out))) {
    const std::string key = line.substr(0, line.find('\t', line.find('\t') + 1));
    std::string first6;
    {
      // Joins the first six columns with tabs again, the form cut gave for the input, so the two
      // strings can be compared directly.
      std::istringstream in(line);
      std::string f;
      for (int i = 0; i < 6 && std::getline(in, f, '\t'); ++i) first6 += (i ? "\t" : "") + f;
    }
    if (line.find("\tOC:Z:") == std::string::npos) {
      // A key the input never had yields an empty string here, so the comparison fails for such a
      // record.
      const std::string& before = input[key];
      // MAPQ is column 5: compare all six columns.
      EXPECT_EQ(first6, before) << line;
    } else {
      ++moved;
      EXPECT_EQ(line.find("\tMD:Z:"), std::string::npos) << line;
    }
  }
  EXPECT_GT(moved, 20);
  // calmd computes NM afresh from the reference. Both sides are reduced to a count per NM value
  // over the reads with OC, so record order plays no part.
  const std::string calmd = commandOutput("samtools calmd '" + out + "' '" + kRef +
                                          "' 2>/dev/null | grep -v '^@' | grep 'OC:Z:' | grep -o 'NM:i:[0-9]*' | "
                                          "sort | uniq -c | sort");
  const std::string ours = commandOutput("samtools view '" + out +
                                         "' | grep 'OC:Z:' | grep -o 'NM:i:[0-9]*' | sort | uniq -c | sort");
  EXPECT_SAME_TEXT(ours, calmd);
}

TEST(RealignerRunTest, KnownSitesFixMore) {
  Runs runs;
  const std::vector<long> plain = checkCounts(runs.realign("plain.bam", {"-t", "4"}));
  const std::vector<long> known = checkCounts(runs.realign("known.bam", {"-t", "4"}, {"-k", kKnown}));
  // Known sites may add nothing on this data, so an equal count passes; fewer fixes than without
  // them do not.
  EXPECT_GE(known[1], plain[1]);
  EXPECT_EQ(known[2], 0);
}

TEST(RealignerRunTest, SameRecordsForThreadsShardsAndSearch) {
  Runs runs;
  // The single-threaded run is the yardstick. Records are compared unsorted, so every variant must
  // match it in order as well as in content.
  const std::string base = records(runs.realign("t1.bam", {"-t", "1"}));
  struct Case { std::vector<std::string> driver; std::vector<std::string> options; const char* why; };
  const Case cases[] = {
      {{"-t", "8"}, {}, "8 threads"},
      {{"-t", "4", "--traverse_param", "2000/500"}, {}, "shards of 2000 bases: targets straddle seams"},
      {{"-t", "4", "--traverse_param", "7000"}, {}, "shards of 7000 bases"},
      {{"-t", "4"}, {"--chunk_size", "0"}, "serial consensus search"},
      {{"-t", "4"}, {"--chunk_size", "1"}, "one pair per scoring job"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The counter gives each case its own file, c0.bam to c4.bam.
    EXPECT_SAME_TEXT(records(runs.realign("c" + std::to_string(i++) + ".bam", c.driver, c.options)), base);
  }
  // Two runs over complementary parts of the genome hold one run's records.
  runs.realign("p1.bam", {"-t", "4", "--shard", "chr1:1-13333"});
  // Starts one base after the first part ends, so no position is covered twice or skipped. NO_COOR
  // brings in the reads without a position, which the first part does not ask for.
  runs.realign("p2.bam", {"-t", "4", "--shard", "chr1:13334-30000,chr2,NO_COOR"});
  // samtools cat joins files as they are, without sorting, so the parts must be given in genome
  // order to match the full run.
  commandOutput("samtools cat -o '" + runs.path("cat.bam") + "' '" + runs.path("p1.bam") + "' '" +
                runs.path("p2.bam") + "'");
  EXPECT_SAME_TEXT(records(runs.path("cat.bam")), base);
}

TEST(RealignerRunTest, MateFieldsAgreeWithPicard) {
  Runs runs;
  const std::string out = runs.realign("out.bam", {"-t", "4"});
  const std::string fixed = runs.path("fixed.bam");
  ToolResult r = runTool("/bin/sh", {"-c", "PicardCommandLine FixMateInformation I='" + out + "' O='" + fixed +
                                               "' ADD_MATE_CIGAR=true VALIDATION_STRINGENCY=SILENT 2>&1"});
  ASSERT_EQ(r.status, 0) << r.out;
  // name, flag, mate position, TLEN, MC and MQ of pairs with |TLEN| <= 3000.
  auto mateFields = [](const std::string& bam) {
    // 0x904 is 0x4 + 0x100 + 0x800: unmapped, secondary and supplementary records are left out.
    // RealignMateFixer leaves mate fields alone above its insert size limit, while Picard fills
    // them in, hence the cut on absolute TLEN. MC and MQ are searched for in all columns from 12
    // on, as optional tags have no fixed order.
    auto lines = splitLines(commandOutput(
        "samtools view -F 0x904 '" + bam +
        "' | awk -F'\\t' '{t=$9<0?-$9:$9; if (t<=3000) {mc=\"\"; mq=\"\"; for(i=12;i<=NF;i++){if($i~/^MC:/)mc=$i; "
        "if($i~/^MQ:/)mq=$i}; print $1,$2,$8,$9,mc,mq}}'"));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const auto ours = mateFields(out), picard = mateFields(fixed);
  // Must stop the test on a mismatch, because the loop below indexes both lists by the size of the
  // first.
  ASSERT_EQ(ours.size(), picard.size());
  int differ = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != picard[i] && differ++ < 5) ADD_FAILURE() << ours[i] << "\n  picard: " << picard[i];
  // The loop counts every difference but prints only the first five: with 12 differing lines, five
  // are shown and differ is 12.
  EXPECT_EQ(differ, 0);
  ToolResult v = runTool("/bin/sh", {"-c", "PicardCommandLine ValidateSamFile I='" + out + "' MODE=SUMMARY 2>&1"});
  EXPECT_NE(v.out.find("No errors found"), std::string::npos) << v.out;
}

TEST(RealignerRunTest, DebugLinesPerBitLeaveRecordsAlone) {
  Runs runs;
  const std::string base = records(runs.realign("plain.bam", {"-t", "2"}));
  // Each dbglevel bit writes lines that begin with its own marker, and the
  // output records do not change.
  const std::pair<int, const char*> bits[] = {
      {1, "cleaned "},   {2, "realign improve:"},   {4, "target "}, {8, "event "},
      {16, "evidence "}, {32, "addRead for read:"}, {64, "s = "},   {128, "after exec "},
  };
  // Each bit is run alone, so its marker must appear and the other seven must not. A debug line
  // printed under the wrong bit fails in two of the runs.
  for (const auto& [bit, marker] : bits) {
    SCOPED_TRACE(marker);
    const std::string out = runs.path("d" + std::to_string(bit) + ".bam");
    ToolResult r = runTool(KESTROVA_BINARY,
                           {"--temp_dir", runs.dir.path(), "-t", "2", "-r", kRef, "-i", kInput, "--algo", "Realigner",
                            out},
                           {"dbglevel=" + std::to_string(bit)});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    // The added newline lets a marker on the very first line match too. Searching for newline plus
    // marker counts only line starts, so "target " in the middle of another line does no harm.
    const std::string err = "\n" + r.err;
    EXPECT_NE(err.find(std::string("\n") + marker), std::string::npos) << r.err.substr(0, 2000);
    for (const auto& [other, otherMarker] : bits)
      if (other != bit) { EXPECT_EQ(err.find(std::string("\n") + otherMarker), std::string::npos) << otherMarker; }
    EXPECT_SAME_TEXT(records(out), base);
  }
}

TEST(RealignerRunTest, OptionErrorsStopBeforeAnyOutput) {
  TempDir dir("realign_options");
  struct Case { std::vector<std::string> args; std::string message; };
  const Case cases[] = {
      {{}, "Realigner: missing output file"},
      {{"--no_such_option", "x", "OUT"}, "Realigner: unknown option"},
      {{"OUT", "more.bam"}, "Realigner: extra argument after output"},
      {{"--max_isize_for_matefix", "-1", "OUT"}, "max_isize_for_matefix"},
      {{"--max_isize_for_matefix", "abc", "OUT"}, "Invalid max_isize_for_matefix value abc"},
      {{"--chunk_size", "ten", "OUT"}, "Invalid chunk_size value ten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string out = dir.file("out.bam");
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-r", kRef, "-i", kInput, "--algo", "Realigner"};
    // OUT in the table stands for the real output path, which lies in this test's temporary
    // directory.
    for (const std::string& a : c.args) args.push_back(a == "OUT" ? out : a);
    ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Bad options must be refused before the output is opened; an empty file left behind would
    // fail here too.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The table cases all pass -r, so the missing reference needs a run of its own.
  ToolResult r = runTool(KESTROVA_BINARY, {"-i", kInput, "--algo", "Realigner", dir.file("o.bam")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Realigner: Missing reference"), std::string::npos) << r.err;
}

// Runs that fail once under way leave nothing behind (a target's fetch finds
// no bases in the cut reference).
TEST(RealignerRunTest, RunsFailingMidwayLeaveNoOutput) {
  TempDir dir("realign_failing");
  expectRunsFailingMidwayLeaveNoOutput(KESTROVA_BINARY, "Realigner", kRef, kInput, 20000, dir);
}
