// DedupRunTest.cpp: whole kestrova runs of LocusCollector then Dedup on
// simulated reads with PCR and optical duplicates: flags and metrics equal
// Picard's, removal, mate fixing against Picard's FixMateInformation, thread
// counts, duplicate names as text and as a name set read back, listed names,
// sharded runs merged; and real reads against Picard's marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/dedup/DedupTestReads.h"
#include "driver/RunTool.h"
#include "readdata/filter/StringMdbSet.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"

using namespace deduptest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/dedup/";
const std::string kSim = kData + "sim.bam";
const std::string kPython = KESTROVA_PYTHON;

void run(const std::vector<std::string>& args) {
  ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// LocusCollector, then Dedup with `options` writing `out`; both with the
// driver options given. The score file is made once per set of LocusCollector options.
struct Runs {
  TempDir dir{"dedup_runs"};
  std::string path(const std::string& name) const { return dir.file(name); }

  std::string score(const std::string& bam, const std::vector<std::string>& options = {}) {
    const std::string out = path("score" + std::to_string(scores_++) + ".gz");
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-t", "4", "-i", bam, "--algo", "LocusCollector"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    run(args);
    return out;
  }
  void dedup(const std::string& bam, const std::vector<std::string>& driver, const std::vector<std::string>& options,
             const std::string& out) {
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-i", bam};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("Dedup");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    run(args);
  }

 private:
  int scores_ = 0;
};

// "name\tflag" of the records with any of `flags`.
std::set<std::string> flagged(const std::string& bam, int flags = 0x400) {
  const auto all = splitLines(commandOutput("samtools view -f " + std::to_string(flags) + " '" + bam + "' | cut -f 1,2"));
  return {all.begin(), all.end()};
}

std::string records(const std::string& bam) { return commandOutput("samtools view '" + bam + "'"); }

// The names of the records with any of `flags`.
std::set<std::string> namesFlagged(const std::string& bam, int flags = 0x400) {
  const auto all = splitLines(commandOutput("samtools view -f " + std::to_string(flags) + " '" + bam + "' | cut -f 1"));
  return {all.begin(), all.end()};
}

// The metrics row of a metrics file (Picard's or ours), split at tabs.
std::vector<std::string> metricsRow(const std::string& path) {
  const auto text = splitLines(readFile(path));
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i].rfind("LIBRARY\t", 0) == 0) {
      std::vector<std::string> cells;
      std::istringstream in(text[i + 1]);
      for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
      return cells;
    }
  return {};
}

// The second column of the histogram rows after `heading`.
std::vector<double> histogram(const std::string& path, const std::string& heading) {
  const auto text = splitLines(readFile(path));
  std::vector<double> out;
  auto at = std::find(text.begin(), text.end(), heading);
  if (at == text.end()) return out;
  for (++at; at != text.end() && !at->empty(); ++at) out.push_back(std::stod(at->substr(at->find('\t') + 1)));
  return out;
}

// Picard's ValidateSamFile finds nothing wrong (the simulated reads carry no
// NM tags, in the input already), apart from the `ignore`d kinds.
void expectValid(const std::string& bam, const std::string& ignore = "") {
  ToolResult r = runTool("/bin/sh", {"-c", "PicardCommandLine ValidateSamFile I='" + bam +
                                               "' MODE=SUMMARY IGNORE=MISSING_TAG_NM " + ignore + " 2>&1"});
  EXPECT_EQ(r.status, 0) << bam << "\n" << r.out;
  EXPECT_NE(r.out.find("No errors found"), std::string::npos) << bam << "\n" << r.out;
}

std::string withoutCommandLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

}  // namespace

// A number without digits is refused rather than read as 0, and one outside
// its option's range (a compression level, the 32 bits of a distance) rather
// than clamped or wrapped: the run stops at start-up with status 1.
TEST(DedupRunTest, NumbersWithoutDigitsOrOutOfRangeStopTheRun) {
  TempDir dir("dedup_numbers");
  struct Case {
    const char* algo;
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {"Dedup", {"--readahead", "abc"}, "Error: Dedup: Invalid readahead value abc"},
      {"Dedup", {"--optical_dup_pix_dist", "far"}, "Error: Dedup: Invalid optical_dup_pix_dist value far"},
      {"Dedup", {"--clip", ""}, "Error: Dedup: Invalid clip value "},
      {"Dedup", {"--bam_compression", "12"}, "Error: Dedup: bam_compression val 12 is out of range [0, 9]"},
      {"Dedup", {"--bam_compression", "-1"}, "Error: Dedup: bam_compression val -1 is out of range [0, 9]"},
      {"Dedup", {"--pair_start_dist_thr", "3000000000"},
       "Error: Dedup: pair_start_dist_thr val 3000000000 is out of range [-2147483648, 2147483647]"},
      {"LocusCollector", {"--pair_start_dist_thr", "x"}, "Error: LocusCollector: Invalid pair_start_dist_thr value x"},
      {"LocusCollector", {"--score_info_reduce", "no"}, "Error: LocusCollector: Invalid score_info_reduce value no"},
      {"LocusCollector", {"--block_size", "big"}, "Error: LocusCollector: Invalid block_size value big"},
      {"LocusCollector", {"--readbehind", "3000000000"},
       "Error: LocusCollector: readbehind val 3000000000 is out of range [-2147483648, 2147483647]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-i", kSim, "--algo", c.algo};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.file("out"));
    ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n" + c.message + "\n"), std::string::npos) << r.err;
  }
}

// Picard's MarkDuplicates (OPTICAL_DUPLICATE_PIXEL_DISTANCE=100) on the
// same reads: the same records flagged, the same metrics but for the library
// size, which Picard truncates and we round.
// A score record whose numbers are damaged fails the run naming the score
// file, the record and the field, and leaves no output: its flags read from
// their leading digits took another read's end for the mate's.
TEST(DedupRunTest, DamagedScoreRecordsStopTheRun) {
  Runs runs;
  const std::string score = runs.score(kSim);
  const std::string text = commandOutput("zcat '" + score + "'");
  const std::size_t first = text.find("\n", text.find("#CHROM")) + 1;
  const std::size_t info = text.rfind('\t', text.find('\n', first)) + 1;
  const std::size_t flags = text.find(';', text.find(';', text.find(';', info) + 1) + 1) + 1;
  std::string damaged = text;
  damaged.insert(flags, "9x");
  writeFile(runs.path("bad.txt"), damaged);
  // Compressed and indexed again, as LocusCollector leaves it.
  commandOutput("bgzip -c '" + runs.path("bad.txt") + "' > '" + runs.path("bad.gz") + "' && tabix -p vcf '" +
                runs.path("bad.gz") + "'");
  ToolResult r = runTool(KESTROVA_BINARY, {"--temp_dir", runs.dir.path(), "-i", kSim, "--algo", "Dedup",
                                           "--score_info", runs.path("bad.gz"), runs.path("out.bam")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Dedup: score info fie is in incorrect format or corrupted: " + runs.path("bad.gz") +
                       ": the record at "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the flags \"9x"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(runs.path("out.bam")));
}

TEST(DedupRunTest, FlagsAndMetricsEqualPicards) {
  Runs runs;
  const std::string score = runs.score(kSim);
  runs.dedup(kSim, {"-t", "4"}, {"--score_info", score, "--metrics", runs.path("m.txt")}, runs.path("out.bam"));
  const std::string ties = commandOutput(kPython + " '" + kData + "score_ties.py' '" + kSim + "'");
  EXPECT_EQ(ties, "");  // the simulation gives every read its own qualities
  const auto picard = splitLines(readFile(kData + "sim.picard_dups.txt"));
  EXPECT_EQ(flagged(runs.path("out.bam")), std::set<std::string>(picard.begin(), picard.end()));

  const auto ours = metricsRow(runs.path("m.txt")), theirs = metricsRow(kData + "sim.picard.metrics");
  ASSERT_EQ(ours.size(), 10u);
  ASSERT_EQ(theirs.size(), 10u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(ours[i], theirs[i]) << i;
  EXPECT_NEAR(std::stod(ours[8]), std::stod(theirs[8]), 1e-6);
  EXPECT_NEAR(std::stod(ours[9]), std::stod(theirs[9]), 1.0);
  const auto roi = histogram(runs.path("m.txt"), "BIN\tVALUE");
  const auto picardRoi = histogram(kData + "sim.picard.metrics", "BIN\tCoverageMult\tall_sets\toptical_sets\tnon_optical_sets");
  ASSERT_EQ(roi.size(), 100u);
  ASSERT_GE(picardRoi.size(), 100u);
  // The values scale with the library size, one larger here.
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(roi[i], picardRoi[i], 5e-3 * picardRoi[i]) << i + 1;
}

// Any thread count gives the same records and metrics; small shards give
// the same decisions; --rmdup leaves out exactly the flagged records; the
// output passes samtools' checks.
TEST(DedupRunTest, SameOutputForAnyThreadCountAndRemovalOfTheFlagged) {
  Runs runs;
  const std::string score = runs.score(kSim);
  const std::vector<std::string> small = {"--traverse_param", "4000/500"};
  for (const char* threads : {"1", "8"}) {
    std::vector<std::string> driver = small;
    driver.insert(driver.end(), {"-t", threads});
    runs.dedup(kSim, driver, {"--score_info", score, "--metrics", runs.path(std::string("m") + threads)},
               runs.path(std::string("t") + threads + ".bam"));
  }
  EXPECT_SAME_TEXT(records(runs.path("t1.bam")), records(runs.path("t8.bam")));
  EXPECT_SAME_TEXT(withoutCommandLine(readFile(runs.path("m1"))), withoutCommandLine(readFile(runs.path("m8"))));
  const auto picard = splitLines(readFile(kData + "sim.picard_dups.txt"));
  EXPECT_EQ(flagged(runs.path("t8.bam")), std::set<std::string>(picard.begin(), picard.end()));

  runs.dedup(kSim, {"-t", "8"}, {"--score_info", score, "--rmdup"}, runs.path("rmdup.bam"));
  std::string kept;
  for (const std::string& line : splitLines(records(runs.path("t8.bam"))))
    if (!(std::stoi(line.substr(line.find('\t') + 1)) & 0x400)) kept += line + "\n";
  EXPECT_SAME_TEXT(records(runs.path("rmdup.bam")), kept);

  for (const char* bam : {"t8.bam", "rmdup.bam"}) {
    EXPECT_EQ(runCommand("samtools quickcheck '" + runs.path(bam) + "'").status, 0) << bam;
    // Removal leaves the unmapped mates of flagged reads without their mates,
    // as Picard's REMOVE_DUPLICATES=true does (the same errors on its output);
    // the input's secondary records store no qualities.
    expectValid(runs.path(bam), std::string(bam) == "t8.bam" ? "" : "IGNORE=MATE_NOT_FOUND IGNORE=QUALITY_NOT_STORED");
    EXPECT_NE(commandOutput("samtools flagstat '" + runs.path(bam) + "'")
                  .find(std::to_string(std::string(bam) == "t8.bam" ? picard.size() : 0) + " + 0 duplicates\n"),
              std::string::npos)
        << bam;
  }
}

// Mate fields made wrong on purpose come out as Picard's FixMateInformation
// writes them (flags and insert sizes), whether mates are fixed alone or
// while marking.
TEST(DedupRunTest, MateFieldsEqualPicardsFixMateInformation) {
  Runs runs;
  const std::string mates = runs.path("mates.bam");
  commandOutput(kPython + " '" + kData + "corrupt_mates.py' '" + kSim + "' '" + mates + "' && samtools index '" + mates +
                "'");
  const std::string score = runs.score(mates, {"--fun", "fixmate"});
  runs.dedup(mates, {"-t", "4"}, {"--score_info", score, "--fun", "fixmate", "--fixisize"}, runs.path("fixed.bam"));
  runs.dedup(mates, {"-t", "4"}, {"--score_info", score, "--fixmate", "--fixisize"}, runs.path("marked.bam"));
  const std::string picard = readFile(kData + "mates.picard_fixed.txt");
  for (const char* out : {"fixed.bam", "marked.bam"}) {
    SCOPED_TRACE(out);
    EXPECT_SAME_TEXT(commandOutput(kPython + " '" + kData + "changed_records.py' '" + mates + "' '" + runs.path(out) + "'"),
                     picard);
  }
  EXPECT_TRUE(flagged(runs.path("fixed.bam")).empty());
  expectValid(runs.path("marked.bam"));  // fixed and marked: Picard finds nothing wrong
  // Fixed duplicates still carry the duplicate flag: it is set after the fix.
  const std::set<std::string> marked = flagged(runs.path("marked.bam"));
  std::size_t fixedDuplicates = 0;
  for (const std::string& line : splitLines(picard)) {
    const auto name = line.substr(0, line.find('\t'));
    const int flag = std::stoi(line.substr(name.size() + 1));
    fixedDuplicates += marked.count(name + "\t" + std::to_string(flag | 0x400));
  }
  EXPECT_GT(fixedDuplicates, 10u);
}

// The names of the duplicates, as text or as a name set, flag the same reads
// when given back as listed names; a listed read without coordinates is
// flagged too, and dropped with --rmdup like the others.
TEST(DedupRunTest, DuplicateNamesWrittenAndReadBack) {
  Runs runs;
  const std::string score = runs.score(kSim);
  runs.dedup(kSim, {"-t", "4"}, {"--score_info", score}, runs.path("marked.bam"));
  const std::set<std::string> names = namesFlagged(runs.path("marked.bam"));
  ASSERT_FALSE(names.empty());
  runs.dedup(kSim, {"-t", "4"}, {"--score_info", score, "--output_dup_read_name", "--rmdup"}, runs.path("names.txt"));
  runs.dedup(kSim, {"-t", "4"}, {"--score_info", score, "--output_dup_read_name"}, runs.path("names.db"));
  const auto text = splitLines(readFile(runs.path("names.txt")));
  EXPECT_EQ(std::set<std::string>(text.begin(), text.end()), names);
  {
    StringMdbSet set(runs.path("names.db"), "r");
    set.open();
    EXPECT_EQ(set.size(), names.size());
    for (const std::string& name : names) EXPECT_TRUE(set.contains(name.c_str())) << name;
  }

  runs.dedup(kSim, {"-t", "4"}, {"--dup_read_name", runs.path("names.db")}, runs.path("listed.bam"));
  EXPECT_EQ(namesFlagged(runs.path("listed.bam")), names);

  // An unplaced pair listed in a text file.
  const std::string unplaced = commandOutput("samtools view -f 4 '" + kSim + "' '*' | head -1 | cut -f 1");
  ASSERT_FALSE(unplaced.empty());
  const std::string list = runs.dir.write("more.txt", unplaced);
  runs.dedup(kSim, {"-t", "4"}, {"--dup_read_name", list, "--dup_read_name", runs.path("names.txt")},
             runs.path("listed2.bam"));
  std::set<std::string> expected = names;
  expected.insert(unplaced.substr(0, unplaced.size() - 1));
  EXPECT_EQ(namesFlagged(runs.path("listed2.bam")), expected);
  runs.dedup(kSim, {"-t", "4"}, {"--dup_read_name", list, "--dup_read_name", runs.path("names.txt"), "--rmdup"},
             runs.path("listed3.bam"));
  std::size_t listedRecords = 0;
  for (const std::string& line : splitLines(records(kSim))) listedRecords += expected.count(line.substr(0, line.find('\t')));
  const auto left = splitLines(commandOutput("samtools view '" + runs.path("listed3.bam") + "' | cut -f 1"));
  EXPECT_EQ(left.size(), splitLines(records(kSim)).size() - listedRecords);
  for (const std::string& name : left) EXPECT_EQ(expected.count(name), 0u) << name;
}

// Two runs over complementary parts of the genome write partial metrics
// that a run without inputs merges into the whole run's metrics; their reads
// are the whole run's reads.
TEST(DedupRunTest, ShardedRunsMergeIntoTheWholeRun) {
  Runs runs;
  const std::string score = runs.score(kSim);
  runs.dedup(kSim, {"-t", "4"}, {"--score_info", score, "--metrics", runs.path("whole.txt")}, runs.path("whole.bam"));
  runs.dedup(kSim, {"-t", "4", "--shard", "chr1:1-30000"}, {"--score_info", score, "--metrics", runs.path("p1")},
             runs.path("p1.bam"));
  runs.dedup(kSim, {"-t", "4", "--shard", "chr1:30001-60000,chr2,NO_COOR"},
             {"--score_info", score, "--metrics", runs.path("p2")}, runs.path("p2.bam"));
  EXPECT_EQ(readFile(runs.path("p1")).find("LIBRARY\t"), std::string::npos);  // the partial form
  run({"--temp_dir", runs.dir.path(), "--algo", "Dedup", "--metrics", runs.path("ignored"), "--merge",
       runs.path("merged.txt"), runs.path("p1"), runs.path("p2")});
  EXPECT_SAME_TEXT(withoutCommandLine(readFile(runs.path("merged.txt"))), withoutCommandLine(readFile(runs.path("whole.txt"))));
  EXPECT_SAME_TEXT(records(runs.path("p1.bam")) + records(runs.path("p2.bam")), records(runs.path("whole.bam")));
}

// With intervals, a read that starts in the gap before an interval and
// overlaps it is written once, as the ReadWriter writes it.
TEST(DedupRunTest, IntervalsOwnEachReadOnce) {
  Runs runs;
  const std::string score = runs.score(kSim);
  const std::vector<std::string> driver = {"-t", "4", "--interval", "chr1:1-19800,chr1:19881-40000,chr2:5001-9000"};
  runs.dedup(kSim, driver, {"--score_info", score}, runs.path("out.bam"));
  std::vector<std::string> copy = {"--temp_dir", runs.dir.path(), "-i", kSim};
  copy.insert(copy.end(), driver.begin(), driver.end());
  copy.insert(copy.end(), {"--algo", "ReadWriter", runs.path("copy.bam")});
  run(copy);
  const std::string names = commandOutput("samtools view '" + runs.path("out.bam") + "' | cut -f 1,3,4");
  EXPECT_SAME_TEXT(names, commandOutput("samtools view '" + runs.path("copy.bam") + "' | cut -f 1,3,4"));
  // Reads start in the gap and overlap the second interval.
  EXPECT_NE(commandOutput("samtools view '" + kSim + "' chr1:19801-19880 | awk '$4 > 19800 && $4 <= 19880' | head -1"), "");
}

// Real reads (GATK's CEU trio slice, five-field names): the same records
// flagged as in the copy Picard marked.
TEST(DedupRunTest, RealReadsAgreeWithPicard) {
  NEED_SHARED_TESTDATA();
  const std::string dir = "gatk/src/test/resources/org/broadinstitute/hellbender/tools/validation/";
  Runs runs;
  const std::string in = runs.path("ceu.bam");
  commandOutput("cp '" + sharedTestData(dir + "clean.CEUTrio.HiSeq.WGS.b37.ch20.1m-1m1k.NA12878.bam") + "' '" + in +
                "' && chmod u+w '" + in + "' && samtools index '" + in + "'");
  const std::string score = runs.score(in);
  runs.dedup(in, {"-t", "4"}, {"--score_info", score}, runs.path("out.bam"));
  EXPECT_EQ(commandOutput(kPython + " '" + kData + "score_ties.py' '" + in + "'"), "");
  const std::set<std::string> ours = flagged(runs.path("out.bam"));
  EXPECT_EQ(ours.size(), 96u);
  EXPECT_EQ(ours, flagged(sharedTestData(dir + "picard.marked.CEUTrio.HiSeq.WGS.b37.ch20.1m-1m1k.NA12878.bam")));
}
