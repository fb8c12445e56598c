// CNVRunTest.cpp: whole runs of the CNV algorithm through kestrova on exome-like
// samples simulated by tests/data/algo/cnv/make_exome_normals.py: option and
// job errors; the target list (padding, merging, splitting, reference order);
// read counts against bedtools multicov and samtools bedcov, with and without
// duplicates, and the same for any thread count and shard size; panels of
// normals checked against the numpy re-implementation pon_oracle.py, with the
// planted sample found by quality control; failed runs leave no panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CountTableRows.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/PanelOfNormalsFile.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/cnv/";

struct Samples {
  std::string dir;
  std::string ref;
  std::string bed;
  std::vector<std::string> bams;
  std::string file(const std::string& name) const { return dir + "/" + name; }
};

// The samples are made once in the build tree's fixtures folder and shared
// by the test processes that CTest runs side by side: the first makes them
// under a lock, the others wait and reuse them. They are made
// again when the options or the script change.
Samples simulate(const std::string& stem, const std::string& options, int samples) {
  Samples s;
  fs::create_directories(KESTROVA_CNV_SAMPLES);
  s.dir = std::string(KESTROVA_CNV_SAMPLES) + "/" + stem;
  const std::string script = kData + "make_exome_normals.py";
  const std::string all = options + " --samples " + std::to_string(samples) + " --threads 2";
  const std::string key =
      all + " " + std::to_string(fs::last_write_time(script).time_since_epoch().count());
  const std::string make = std::string(KESTROVA_PYTHON) + " " + script + " " + s.dir + " " + all;
  commandOutput("flock " + s.dir + ".lock sh -c 'if [ \"$(cat " + s.dir + ".done 2>/dev/null)\" != \"" + key +
                "\" ]; then rm -rf " + s.dir + " " + s.dir + ".done && " + make + " >/dev/null 2>&1 && echo \"" +
                key + "\" > " + s.dir + ".done; fi'");
  s.ref = s.file("ref.fa");
  s.bed = s.file("targets.bed");
  for (int i = 1; i <= samples; ++i) s.bams.push_back(s.file((i < 10 ? "s0" : "s") + std::to_string(i) + ".bam"));
  return s;
}

// Four samples aligned by bwa mem, with duplicates, QC-failed and unmapped
// (placed) reads, and no planted gain.
const Samples& countSamples() {
  static Samples s = simulate("cnv_counts",
                              "--contigs 3 --contig_len 200000 --targets 300 --depth 10-20 --gain_sample -1 "
                              "--duplicates 0.05 --qcfail 0.02 --unmapped 0.02",
                              4);
  return s;
}

// Forty normals at their true places; s01 carries a gain of chr2's first half.
const Samples& panelSamples() {
  static Samples s = simulate("cnv_panel", "--contigs 3 --contig_len 300000 --targets 600 --depth 30 --direct", 40);
  return s;
}

// Runs kestrova in `cwd` (where --debug writes processed.bed).
ToolResult runIn(const std::string& cwd, const std::vector<std::string>& args) {
  std::string line = "cd " + cwd + " && exec " + KESTROVA_BINARY;
  for (const std::string& a : args) line += " '" + a + "'";
  return runTool("/bin/sh", {"-c", line});
}

std::vector<std::string> withInputs(const Samples& s, std::vector<std::string> driver, std::vector<std::string> algo) {
  std::vector<std::string> args = {"-r", s.ref};
  for (const std::string& b : s.bams) args.insert(args.end(), {"-i", b});
  args.insert(args.end(), driver.begin(), driver.end());
  args.insert(args.end(), {"--algo", "CNV"});
  args.insert(args.end(), algo.begin(), algo.end());
  return args;
}

// Our counts beside another counter's, target by target: `first` is the
// other table's first count column, `samples` the number of columns.
void expectSameCounts(const std::string& ours, const std::string& theirs, int first, int samples) {
  auto a = countTableRows(ours);
  auto b = countTableRows(theirs);
  ASSERT_EQ(a.size(), b.size());
  long total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i][3], b[i][3]) << "row " << i;
    for (int s = 0; s < samples; ++s) {
      ASSERT_EQ(a[i][4 + s], b[i][first + s]) << a[i][3] << " sample " << s;
      total += std::stol(a[i][4 + s]);
    }
  }
  EXPECT_GT(total, 1000);
}

}  // namespace

TEST(CNVRunTest, OptionAndJobErrorsEndWithStatusOneAndTheirText) {
  const Samples& s = countSamples();
  TempDir dir("cnv_errors");
  const std::string out = dir.file("out.tsv");
  const std::string absentPon =
      "Failed to open Panel of Normals input file " + dir.file("absent.h5") + ": No such file or directory.";
  struct Case {
    std::vector<std::string> algo;
    const char* text;
    bool reads = true;
  };
  const Case cases[] = {
      {{"--target", s.bed, "--kmax", "50", "--create_coverage", out}, "CNV: nmin should be larger than 4 * kmax."},
      {{"--target", s.bed, "--target_min_split", "9", "--create_coverage", out},
       "CNV: Split size is too small to be feasible for CNV."},
      {{"--target", s.bed, "--target_min_split", "-2", "--create_coverage", out},
       "CNV: target_min_split value -2 is not an integer >= -1."},
      {{"--target", s.bed, "--truncate_percentile", "49.5", "--create_coverage", out},
       "CNV: truncate_percentile value 49.5 is out of range [0, 49]."},
      {{"--target", s.bed, "--nperm", "0x64", "--alpha", "0.01x", "--create_coverage", out},
       "CNV: Invalid alpha value 0.01x."},
      {{"--target", s.bed, "--min_target_per_segment", "6", "--create_coverage", out},
       "CNV: min_target_per_segment value 6 is out of range [2, 5]."},
      {{"--target", s.bed, "--alpha", "x", "--create_coverage", out}, "CNV: Invalid alpha value x."},
      {{"--target", s.bed, "--undo_splits", "none", "--create_coverage", out},
       "CNV: undoSplits option can only be 'prune' or 'sdundo'."},
      {{"--target", s.bed, "--bogus", "--create_coverage", out}, "CNV: invalid option"},
      {{"--target", s.bed, "--read_flag_mask", "drop=NOPE", "--create_coverage", out}, "read_flag_mask: Invalid value"},
      {{"--target", s.file("absent.bed"), "--create_coverage", out}, "absent.bed"},
      {{"--coverage", out, "--target", s.bed, "--pon", "p.h5", "x"},
       "CNV: No need to specify --target when coverage file is specified."},
      {{"--pon", "p.h5", "--target", s.bed, "x"},
       "CNV: No need to specify --target when Panel of Normal (PoN) file is specified."},
      {{"--create_coverage", out}, "CNV: missing target file."},
      {{"--target", s.bed, "--create_coverage"}, "CNV: missing output file"},
      {{"--target", s.bed, "--create_coverage", out, "more"}, "CNV: extra argument after output"},
      {{"--create_pon", "--pon", "p.h5", out},
       "CNV: You should not define input Panel of Normals(PoN) file to create PoN."},
      {{"--target", s.bed, out}, "CNV: You need to define the file of Panel of Normals to run CNV"},
      {{"--target", s.bed, "--create_coverage", out},
       "CNV: You need to specify either the input BAM file(s) or input target weight file",
       false},
      // Both jobs would write the panel over the coverage file.
      {{"--target", s.bed, "--create_pon", "--create_coverage", out}, "is also the target weights"},
      // Checks of init.
      {{"--pon", dir.file("absent.h5"), out}, absentPon.c_str()},
      {{"--target", s.bed, "--create_pon", dir.file("p.h5")},
       "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples."},
      {{"--coverage", dir.file("absent.tsv"), "--create_coverage", out}, "Incorrect input target weights file."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", s.ref};
    if (c.reads) {
      args.insert(args.end(), {"-i", s.bams[0]});
      // Panel creation needs three samples; give it two.
      if (std::string(c.text).find("two samples") != std::string::npos) args.insert(args.end(), {"-i", s.bams[1]});
    }
    args.insert(args.end(), {"--algo", "CNV"});
    args.insert(args.end(), c.algo.begin(), c.algo.end());
    SCOPED_TRACE(c.text);
    ToolResult r = runIn(dir.path(), args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir.file("p.h5")));
}

TEST(CNVRunTest, TargetsArePaddedMergedOrSplitAndIndexedInReferenceOrder) {
  const Samples& s = countSamples();
  TempDir dir("cnv_targets");
  // chr2 before chr1 in the file; a and b are 100 bases apart.
  const std::string bed = dir.write("t.bed",
                                    "chr2\t5000\t5100\td\nchr2\t20000\t20100\te\nchr1\t1000\t1100\ta\n"
                                    "chr1\t1200\t1300\tb\nchr1\t10000\t10100\tc\nchr3\t3000\t3800\tf\n");
  struct Case {
    std::vector<std::string> options;
    const char* processed;
  };
  const Case cases[] = {
      // Padded by 250, a and b overlap and merge; f spans 1300 bases: two pieces.
      {{},
       "chr1\t750\t1550\ta|b\nchr1\t9750\t10350\tc\nchr2\t4750\t5350\td\nchr2\t19750\t20350\te\n"
       "chr3\t2750\t3400\tf_0\nchr3\t3400\t4050\tf_1\n"},
      // No merging: a and b meet in the middle of their overlap; f stays whole.
      {{"--target_min_split", "-1"},
       "chr1\t750\t1150\ta\nchr1\t1150\t1550\tb\nchr1\t9750\t10350\tc\nchr2\t4750\t5350\td\n"
       "chr2\t19750\t20350\te\nchr3\t2750\t4050\tf\n"},
      {{"--target_padding", "0", "--target_min_split", "1000"},
       "chr1\t1000\t1100\ta\nchr1\t1200\t1300\tb\nchr1\t10000\t10100\tc\nchr2\t5000\t5100\td\n"
       "chr2\t20000\t20100\te\nchr3\t3000\t3800\tf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processed);
    std::vector<std::string> algo = {"--target", bed, "--debug", "1"};
    algo.insert(algo.end(), c.options.begin(), c.options.end());
    algo.insert(algo.end(), {"--create_coverage", dir.file("cov.tsv")});
    ToolResult r = runIn(dir.path(), withInputs(s, {}, algo));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_TEXT(readFile(dir.file("processed.bed")), c.processed);
    // The coverage rows follow the same order.
    auto rows = countTableRows(readFile(dir.file("cov.tsv")));
    ASSERT_EQ(rows.size(), splitLines(c.processed).size());
    EXPECT_EQ(rows[0][3], splitLines(c.processed)[0].substr(splitLines(c.processed)[0].rfind('\t') + 1));
  }

  struct Bad {
    const char* bed;
    const char* text;
  };
  const Bad bad[] = {
      {"chr1\t100\t200\tx\nchr2\t100\t200\ty\nchr3\t100\t200\tx\nchr1\t5000\t5100\tz\nchr2\t9000\t9100\tw\n",
       "Target name x is not unique."},
      {"chr1\t100\t200\nchr2\t100\t200\nchr3\t100\t200\nchr1\t5000\t5100\nchr2\t9000\t9100\n",
       "Target name cannot be empty in the input bed file. Exiting."},
      {"chr1\t100\t200\ta\nchr2\t100\t200\tb\nchr3\t100\t200\tc\nchr1\t5000\t5100\td\n",
       "Need more target probes for CNV calling."},
      // Unmerged, c overlaps a, which is not its neighbour in the file.
      {"chr1\t1000\t2000\ta\nchr1\t2100\t2200\tb\nchr1\t1500\t3000\tc\nchr2\t100\t200\td\nchr3\t100\t200\te\n",
       "Invalid input bed file with overlapping intervals between target a ending at 2000 and c staring at 1850."},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    std::vector<std::string> algo = {"--target", dir.write("bad.bed", b.bed), "--create_coverage", dir.file("bad.tsv")};
    if (std::string(b.text).find("staring") != std::string::npos)
      algo.insert(algo.begin(), {"--target_padding", "0", "--target_min_split", "-1"});
    ToolResult r = runIn(dir.path(), withInputs(s, {}, algo));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(b.text), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("bad.tsv")));
  }
}

TEST(CNVRunTest, CountsEqualBedtoolsAndSamtoolsWithAndWithoutDuplicates) {
  const Samples& s = countSamples();
  TempDir dir("cnv_bedtools");
  ToolResult r =
      runIn(dir.path(),
            withInputs(s, {"-t", "4"}, {"--target", s.bed, "--debug", "1", "--create_coverage", dir.file("cov.tsv")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ours = readFile(dir.file("cov.tsv"));
  const std::string bed = dir.file("processed.bed");
  std::string bams;
  std::string mappedBams;
  for (std::size_t i = 0; i < s.bams.size(); ++i) {
    bams += " " + s.bams[i];
    // bedtools counts reads flagged unmapped that keep a place; we never do.
    const std::string mapped = dir.file("m" + std::to_string(i) + ".bam");
    commandOutput("samtools view -b -F 4 -o " + mapped + " " + s.bams[i] + " && samtools index " + mapped);
    mappedBams += " " + mapped;
  }
  const int n = static_cast<int>(s.bams.size());
  expectSameCounts(ours, commandOutput("bedtools multicov -bams" + mappedBams + " -bed " + bed), 4, n);
  expectSameCounts(ours, commandOutput("samtools bedcov -c " + bed + bams), 4 + n, n);

  // Duplicates kept; asking to keep unmapped and QC-failed reads changes nothing.
  for (const char* mask : {"pass=DUP", "pass=DUP+UNMAP+QCFAIL"}) {
    SCOPED_TRACE(mask);
    r = runIn(dir.path(),
              withInputs(s, {"-t", "4"},
                         {"--target", s.bed, "--read_flag_mask", mask, "--create_coverage", dir.file("dup.tsv")}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string withDups = readFile(dir.file("dup.tsv"));
    EXPECT_NE(withDups, ours);
    expectSameCounts(withDups, commandOutput("bedtools multicov -D -bams" + mappedBams + " -bed " + bed), 4, n);
    expectSameCounts(withDups, commandOutput("samtools bedcov -c -g DUP " + bed + bams), 4 + n, n);
  }
}

TEST(CNVRunTest, CoverageIsTheSameForAnyThreadCountAndShardOrder) {
  const Samples& s = countSamples();
  TempDir dir("cnv_threads");
  auto coverage = [&](std::vector<std::string> driver) {
    ToolResult r =
        runIn(dir.path(), withInputs(s, driver, {"--target", s.bed, "--create_coverage", dir.file("c.tsv")}));
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(dir.file("c.tsv"));
  };
  const std::string one = coverage({"-t", "1"});
  ASSERT_FALSE(countTableRows(one).empty());
  EXPECT_SAME_TEXT(coverage({"-t", "8"}), one);
  // Small shards and windows, stolen in any order: a thread often gets an
  // earlier shard of a contig after a later one.
  for (const char* policy : {"first", "last", "random"}) {
    SCOPED_TRACE(policy);
    EXPECT_SAME_TEXT(
        coverage({"-t", "8", "--traverse_param", "3000/700", "--traverse_group_ref_len", "20000",
                  "--intra_traverse_group_steal_policy", policy, "--inter_traverse_group_steal_policy", "random"}),
        one);
  }
}

// A coverage file that lists chr1 in two blocks (chr1, chr2, chr1 again)
// with the counts of the same BAMs under other sample names: counting the BAMs
// over its targets gives every row the file's own counts, in both blocks.
TEST(CNVRunTest, ContigListedInTwoBlocksOfACoverageFileIsCountedInBoth) {
  const Samples& s = countSamples();
  TempDir dir("cnv_blocks");
  ToolResult r = runIn(dir.path(), withInputs(s, {}, {"--target", s.bed, "--create_coverage", dir.file("whole.tsv")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string whole = dir.file("whole.tsv");
  auto contig = [&](char c) { return "grep -P '^chr" + std::string(1, c) + "\\t' " + whole; };
  commandOutput("{ head -3 " + whole + " | sed 's/\\ts0/\\tf0/g'; " + contig('1') + " | head -50; " + contig('2') + "; " +
                contig('1') + " | tail -n +51; " + contig('3') + "; } > " + dir.file("blocks.tsv"));
  r = runIn(dir.path(), withInputs(s, {"-t", "4"},
                                   {"--coverage", dir.file("blocks.tsv"), "--create_coverage", dir.file("out.tsv")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = countTableRows(readFile(dir.file("out.tsv")));
  const int n = static_cast<int>(s.bams.size());
  ASSERT_EQ(rows.size(), countTableRows(readFile(whole)).size());
  EXPECT_EQ(rows[0][0], "chr1");
  EXPECT_EQ(rows[150][0], "chr1");  // the second block, after chr2's 100 targets
  for (const auto& row : rows)
    for (int c = 0; c < n; ++c) ASSERT_EQ(row[4 + c], row[4 + n + c]) << row[3] << " sample " << c;
}

// Damaged targets and counts are refused at start-up, naming the file, the
// line and the value, and leave no output: a count of "abc" or -478 is no
// zero, and a target ending far past its contig is no reason to split it
// into hundreds of thousands of targets before blaming the samples.
TEST(CNVRunTest, DamagedTargetsAndCountsAreRefusedAtStartUp) {
  const Samples& s = countSamples();
  TempDir dir("cnv_damaged");
  ToolResult r = runIn(dir.path(), withInputs(s, {}, {"--target", s.bed, "--create_coverage", dir.file("cov.tsv")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cov = readFile(dir.file("cov.tsv"));
  // The coverage file with line `n` (1-based) rewritten by `edit`.
  auto withLine = [&](const std::string& name, int n, const std::function<std::string(std::string)>& edit) {
    std::istringstream in(cov);
    std::string out, line;
    for (int i = 1; std::getline(in, line); ++i) out += (i == n ? edit(line) : line) + "\n";
    return dir.write(name, out);
  };
  auto lastField = [](const std::string& v) {
    return [v](std::string line) { return line.substr(0, line.rfind('\t') + 1) + v; };
  };
  const std::string bed = readFile(s.bed);
  const std::string far = dir.write("far.bed", "chr1\t100\t300\tfirst\nchr1\t9373\t200000000\tfar\n" + bed);
  const std::string controlName = dir.write("name.bed", "chr1\t100\t300\tfir\x01st\n" + bed);
  const std::string controlContig = dir.write("contig.bed", "\x7f" + bed);
  struct Case {
    const char* what;
    std::vector<std::string> algo;
    bool reads;
    std::string text;
  };
  const std::string out = dir.file("out.tsv");
  const std::string abc = withLine("abc.tsv", 20, lastField("abc"));
  const std::string negative = withLine("neg.tsv", 20, lastField("-478"));
  const std::string longTarget = withLine("long.tsv", 4, [](std::string line) {
    const std::size_t a = line.find('\t') + 1, b = line.find('\t', a) + 1;
    return line.substr(0, b) + "900000" + line.substr(line.find('\t', b));
  });
  const Case cases[] = {
      {"count that is text", {"--coverage", abc, "--create_coverage", out}, false,
       abc + " line 20: the read count of sample s04 \"abc\" is not a number"},
      {"negative count", {"--coverage", negative, "--create_coverage", out}, false,
       negative + " line 20: the read count of sample s04 -478 is negative"},
      {"coverage target past its contig", {"--coverage", longTarget, "--create_coverage", out}, false,
       "ends at 900000, past the end of chr1 (length 200000)"},
      {"target row past its contig", {"--target", far, "--create_coverage", out}, true,
       "CNV: target file " + far + " line 2: target far on chr1 ends at 200000000, past the end of chr1 (length "
       "200000)"},
      // The BED reader refuses the line before CNV sees the name, a DEL as
      // any other control byte.
      {"target name with a control byte", {"--target", controlName, "--create_coverage", out}, true,
       controlName + " line 1: a control byte 0x01 at column 17"},
      {"contig name with a control byte", {"--target", controlContig, "--create_coverage", out}, true,
       controlContig + " line 1: a control byte 0x7f at column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args =
        c.reads ? withInputs(s, {}, c.algo) : std::vector<std::string>{"-r", s.ref, "--algo", "CNV"};
    if (!c.reads) args.insert(args.end(), c.algo.begin(), c.algo.end());
    r = runIn(dir.path(), args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("too many zeros"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(CNVRunTest, ReadGroupWithoutSampleIsRefused) {
  const Samples& s = countSamples();
  TempDir dir("cnv_nosm");
  const std::string bam = dir.file("nosm.bam");
  commandOutput("samtools view -h " + s.bams[0] + " | sed 's/\\tSM:s01//' | samtools view -b -o " + bam +
                " - && samtools index " + bam);
  ToolResult r = runIn(
      dir.path(), {"-r", s.ref, "-i", bam, "--algo", "CNV", "--target", s.bed, "--create_coverage", dir.file("c.tsv")});
  EXPECT_EQ(r.status, 1);
  // The inputs are refused as they are opened, before any algorithm's init.
  EXPECT_NE(r.err.find("Readgroup s01 from BAM file " + bam + " has no SM tag"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("c.tsv")));
}

TEST(CNVRunTest, PanelFromBamsMatchesNumpyAndQualityControlDropsThePlantedSample) {
  const Samples& s = panelSamples();
  TempDir dir("cnv_pon");
  const std::string pon = dir.file("pon.h5");
  ToolResult r = runIn(dir.path(), withInputs(s, {"-t", "8"}, {"--target", s.bed, "--create_pon", pon}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Starting QC with 20 eigen-samples."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Sample #0 s01 is suspicious at contig chr2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 sample columns are removed."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Saving panel of normals to " + pon + "."), std::string::npos) << r.err;
  const std::string counts = pon + ".targetWeights";
  const std::string oracle = std::string(KESTROVA_PYTHON) + " " + kData + "pon_oracle.py ";
  CommandResult check = runCommand(oracle + counts + " " + pon + " --expect_removed s01");
  EXPECT_EQ(check.status, 0) << check.out;

  // Our reader takes the file back whole.
  std::unique_ptr<cnv::PanelOfNormals> panel = cnv::loadPanelOfNormals(pon);
  // The normalised counts keep every sample that quality control kept.
  auto hasPlanted = [](const cnv::PanelOfNormals& p) {
    const std::vector<std::string>& names = p.fntControlMatrix->sampleNames();
    return std::find(names.begin(), names.end(), "s01") != names.end();
  };
  ASSERT_TRUE(panel->fntControlMatrix);
  EXPECT_EQ(panel->fntControlMatrix->cols(), 39);
  EXPECT_FALSE(hasPlanted(*panel));
  EXPECT_GE(panel->numSamples, 36);
  EXPECT_EQ(panel->rawTargets.size(), 600u);
  EXPECT_EQ(panel->targetVariances.size(), static_cast<std::size_t>(panel->numTargets));
  EXPECT_GT(panel->numEigenSamples, 0);

  // Rebuilt from the coverage file alone, without quality control: the
  // planted sample stays.
  const std::string kept = dir.file("kept.h5");
  r = runIn(dir.path(), {"-r", s.ref, "--algo", "CNV", "--coverage", counts, "--no_qc", "--create_pon", kept});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("suspicious"), std::string::npos);
  check = runCommand(oracle + counts + " " + kept + " --no_qc");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_TRUE(hasPlanted(*cnv::loadPanelOfNormals(kept)));
}

TEST(CNVRunTest, FailedPanelCreationLeavesNoPanelOrCoverageFile) {
  const Samples& s = countSamples();
  TempDir dir("cnv_fail");
  // Three samples, one without reads: it is dropped, and two are too few.
  std::string text = "##fileFormat  = tsv\n##title= counts\ncontig\tstart\tstop\tname\tA\tB\tZ\n";
  for (int t = 0; t < 8; ++t)
    text += "chr1\t" + std::to_string(1000 * t) + "\t" + std::to_string(1000 * t + 100) + "\tt" + std::to_string(t) +
            "\t" + std::to_string(10 + t) + "\t" + std::to_string(20 + t) + "\t0\n";
  const std::string counts = dir.write("counts.tsv", text);
  const std::string pon = dir.file("pon.h5");
  ToolResult r = runIn(dir.path(), {"-r", s.ref, "--algo", "CNV", "--coverage", counts, "--create_pon", pon});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Sample Z has no reads on the targets"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Only 2 samples left after filtering."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Not enough samples left to create Panel of Normals."), std::string::npos) << r.err;
  // The coverage file, written before the panel failed, goes with it.
  EXPECT_FALSE(fs::exists(pon));
  EXPECT_FALSE(fs::exists(pon + ".targetWeights"));
}

TEST(CNVRunTest, HelpListsTheAlgorithmAndPrintsItsUsageWithoutParsing) {
  ToolResult r = runTool(KESTROVA_BINARY, {"--help", "algo"});
  EXPECT_NE((r.out + r.err).find("  CNV\n"), std::string::npos);
  r = runTool(KESTROVA_BINARY, {"--help", "algo", "CNV"});
  const std::string text = r.out + r.err;
  EXPECT_NE(text.find("Usage for CNV: Two algo modes: \n  1. Create Panel of Normal:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Options for CNV:\n      --target          Target file (Required)\n"), std::string::npos) << text;
  // Options without help text are accepted but not listed.
  EXPECT_EQ(text.find("--create_coverage"), std::string::npos);
}

TEST(CNVRunTest, SamplesAreColumnsInByteOrderOfTheirNames) {
  const Samples& s = countSamples();
  TempDir dir("cnv_samples");
  // s01, s02 and s03 renamed b, A and a: the columns become A, a, b.
  const char* names[] = {"b", "A", "a"};
  std::vector<std::string> args = {"-r", s.ref};
  for (int i = 0; i < 3; ++i) {
    const std::string bam = dir.file(std::string(names[i]) + "_.bam");
    commandOutput("samtools view -H " + s.bams[i] + " | sed 's/SM:s0" + std::to_string(i + 1) + "/SM:" + names[i] +
                  "/' > " + dir.file("h.sam") + " && samtools reheader " + dir.file("h.sam") + " " + s.bams[i] +
                  " > " + bam + " && samtools index " + bam);
    args.insert(args.end(), {"-i", bam});
  }
  args.insert(args.end(), {"--algo", "CNV", "--target", s.bed, "--create_coverage", dir.file("named.tsv")});
  ToolResult r = runIn(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  r = runIn(dir.path(), withInputs(s, {}, {"--target", s.bed, "--create_coverage", dir.file("plain.tsv")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string named = readFile(dir.file("named.tsv"));
  EXPECT_NE(named.find("contig\tstart\tstop\tname\tA\ta\tb\n"), std::string::npos);
  auto a = countTableRows(named);
  auto b = countTableRows(readFile(dir.file("plain.tsv")));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i][3]);
    EXPECT_EQ(a[i][4], b[i][5]);  // A was s02
    EXPECT_EQ(a[i][5], b[i][6]);  // a was s03
    EXPECT_EQ(a[i][6], b[i][4]);  // b was s01
  }
}

// A calling run of s01 (three copies of chr2's first half) against a panel of
// the other normals: the gain is called, everything else is neutral, reruns
// and thread counts give the same bytes, and two samples are refused.
TEST(CNVRunTest, CallingFindsThePlantedGainAndRepeatsByteForByte) {
  const Samples& s = panelSamples();
  TempDir dir("cnv_call");
  const std::string pon = dir.file("pon.h5");
  std::vector<std::string> args = {"-r", s.ref, "-t", "8"};
  for (std::size_t i = 1; i < s.bams.size(); ++i) args.insert(args.end(), {"-i", s.bams[i]});
  args.insert(args.end(), {"--algo", "CNV", "--target", s.bed, "--create_pon", pon});
  ToolResult r = runIn(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;

  auto call = [&](const std::string& threads, const std::string& out) {
    return runIn(dir.path(), {"-r", s.ref, "-t", threads, "-i", s.bams[0], "--algo", "CNV", "--pon", pon, out});
  };
  const std::string out = dir.file("s01.seg");
  r = call("8", out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string segments = readFile(out);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : splitLines(segments)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  ASSERT_GE(rows.size(), 2u) << segments;
  EXPECT_EQ(segments.rfind("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", 0), 0u);
  int gainedProbes = 0, probes = 0, chr2Probes = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 7u) << segments;
    EXPECT_EQ(rows[i][0], "s01");
    const int n = std::stoi(rows[i][4]);
    probes += n;
    if (rows[i][1] == "chr2") chr2Probes += n;
    if (rows[i][6] == "+") {
      EXPECT_EQ(rows[i][1], "chr2") << segments;
      EXPECT_NEAR(std::log2(std::stod(rows[i][5])), std::log2(1.5), 0.15) << segments;
      gainedProbes += n;
    } else {
      EXPECT_EQ(rows[i][6], "0") << segments;
    }
  }
  // Every target the panel kept is in one segment; the gain covers the first
  // half of chr2's.
  ASSERT_TRUE(fs::exists(out + ".tn.tsv"));
  EXPECT_EQ(probes, static_cast<int>(countTableRows(readFile(out + ".tn.tsv")).size()));
  EXPECT_NEAR(gainedProbes, chr2Probes / 2.0, 3) << segments;

  const std::string again = dir.file("again.seg");
  r = call("1", again);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(readFile(again), segments);
  EXPECT_SAME_TEXT(readFile(again + ".tn.tsv"), readFile(out + ".tn.tsv"));

  // A panel whose normalised counts lack a target of its log-normal matrix has
  // no factor for it: refused, naming the target, instead of dividing by zero.
  std::unique_ptr<cnv::PanelOfNormals> broken = cnv::loadPanelOfNormals(pon);
  ASSERT_TRUE(broken->fntControlMatrix && broken->logNormals);
  std::vector<NamedInterval> fntTargets = broken->fntControlMatrix->targets();
  const std::string lost = broken->logNormals->targets().front().name;
  for (NamedInterval& t : fntTargets)
    if (t.name == lost) t.name += "_renamed";
  broken->fntControlMatrix->setTargets(fntTargets);
  const std::string brokenPon = dir.file("broken.h5");
  cnv::savePanelOfNormals(*broken, brokenPon);
  const std::string refused = dir.file("refused.seg");
  r = runIn(dir.path(), {"-r", s.ref, "-i", s.bams[0], "--algo", "CNV", "--pon", brokenPon, refused});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("target " + lost + " of the Panel of Normals " + brokenPon + " has no target factor"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(refused));

  // A damaged contig name of a panel target (one not in the reference, or
  // another contig than the case's target of that name) is refused, naming
  // the panel, before anything is written.
  struct Damage {
    std::string contig;
    std::string message;  // after the target's name
  };
  const NamedInterval first = cnv::loadPanelOfNormals(pon)->logNormals->targets().front();
  const std::string span = std::to_string(first.start + 1) + "-" + std::to_string(first.end);
  const std::string other = std::string(first.contig) == "chr3" ? "chr2" : "chr3";
  for (const Damage& d : {Damage{"chr\xf2", ", which the reference lacks."},
                          Damage{other, " of the Panel of Normals " + dir.file("damaged.h5") + " lies at " + other +
                                            ":" + span + ", but the case's target of that name at " + first.contig +
                                            ":" + span + "."}}) {
    SCOPED_TRACE(d.contig);
    std::unique_ptr<cnv::PanelOfNormals> damaged = cnv::loadPanelOfNormals(pon);
    std::vector<NamedInterval> targets = damaged->logNormals->targets();
    targets.front().contig = d.contig.c_str();
    damaged->logNormals->setTargets(targets);
    const std::string damagedPon = dir.file("damaged.h5");
    cnv::savePanelOfNormals(*damaged, damagedPon);
    const std::string seg = dir.file("damaged.seg");
    r = runIn(dir.path(), {"-r", s.ref, "-i", s.bams[0], "--algo", "CNV", "--pon", damagedPon, seg});
    EXPECT_NE(r.status, 0);
    const std::string expected = d.contig == other ? "target " + first.name + d.message
                                                    : "the Panel of Normals " + damagedPon + " places target " +
                                                          first.name + " on contig " + d.contig + d.message;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(seg));
    EXPECT_FALSE(fs::exists(seg + ".tn.tsv"));
  }

  const std::string two = dir.file("two.seg");
  r = runIn(dir.path(), {"-r", s.ref, "-i", s.bams[0], "-i", s.bams[1], "--algo", "CNV", "--pon", pon, two});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: Only a single-sample BAM file is supported for CNV call."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(two));
}

TEST(CNVRunTest, OnlyARunWithAPanelNeedsTheHdf5Library) {
  // A broken copy of the library first on the loader's path: kestrova starts
  // without it, and a run that reads a panel fails as it opens the panel,
  // naming the library and the file.
  const Samples& s = countSamples();
  TempDir dir("cnv_nolib");
  dir.write(KESTROVA_HDF5_SONAME, "not a library\n");
  const std::vector<std::string> env = {"LD_LIBRARY_PATH=" + dir.path()};
  EXPECT_EQ(runTool(KESTROVA_BINARY, {"--version"}, env).status, 0);
  const std::string pon = dir.write("pon.h5", "");
  ToolResult r = runTool(KESTROVA_BINARY,
                         {"-r", s.ref, "-i", s.bams[0], "--algo", "CNV", "--pon", pon, dir.file("out.seg")}, env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Panel of Normals file " + pon + ": the HDF5 library " KESTROVA_HDF5_SONAME " cannot be loaded"),
            std::string::npos)
      << r.err;
}
