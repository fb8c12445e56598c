// TNsvRunTest.cpp: whole TNsv runs through kestrova on the simulated tumor and
// normal of tests/data/algo/sv/make_sv_fixture.py (one planted SV of each
// kind at allele fraction 0.5): the two evidence files are block-gzipped,
// indexed and queryable; the same for any thread count and shard size; the
// planted breakpoints have data lines facing their junction, which a normal
// holding the junctions removes; the mate lines are exactly the reads the
// pair rules pick (pysam oracle); the line formats (golden lines); bad
// options and samples fail at start-up and leave no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixture = KESTROVA_SV_FIXTURE;
const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/sv/";
const std::string kRef = kFixture + "/ref.fa";
const std::string kTumor = kFixture + "/tumor.bam";
const std::string kNormal = kFixture + "/normal.bam";

ToolResult runTNsv(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs) {
  std::vector<std::string> args = driverArgs;
  args.push_back("--algo");
  args.push_back("TNsv");
  args.insert(args.end(), algoArgs.begin(), algoArgs.end());
  return runTool(KESTROVA_BINARY, args);
}

// A tumor-normal run with `extra` driver words; the evidence goes to dir/out.*.
ToolResult runPair(const std::string& dir, const std::vector<std::string>& extra = {},
                   const std::string& normal = kNormal) {
  std::vector<std::string> driver = {"-r", kRef, "-i", kTumor, "-i", normal};
  driver.insert(driver.end(), extra.begin(), extra.end());
  return runTNsv(driver, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", dir + "/out"});
}

std::vector<std::string> dataLines(const std::string& gz) {
  std::vector<std::string> lines;
  for (const std::string& l : splitLines(commandOutput("gzip -dc " + gz)))
    if (!l.empty() && l[0] != '#') lines.push_back(l);
  return lines;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

// The value of INFO key `key` of a line.
std::string info(const std::string& line, const std::string& key) {
  const std::string col = fields(line).at(7);
  std::stringstream in(col);
  for (std::string kv; std::getline(in, kv, ';');)
    if (kv.compare(0, key.size() + 1, key + "=") == 0) return kv.substr(key.size() + 1);
  return "";
}

// One run of the fixture pair at default settings, shared by the tests that
// only read its output.
const TempDir& defaultRun() {
  static TempDir dir("tnsv_run");
  static const bool ran = [] {
    ToolResult r = runPair(dir.path(), {"-t", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    return true;
  }();
  (void)ran;
  return dir;
}

struct Breakpoint {
  std::string contig;
  long pos;  // 0-based
  std::string kind;
  char side;
};

std::vector<Breakpoint> truth() {
  std::vector<Breakpoint> out;
  for (const std::string& l : splitLines(readFile(kFixture + "/truth.bed"))) {
    if (l.empty()) continue;
    std::vector<std::string> f = fields(l);
    out.push_back({f[0], std::stol(f[1]), f[3], f[4][0]});
  }
  return out;
}

// Data lines within 5 bases of `b` (any type when `side` is 0), with at least
// `minReads` supporting reads.
int linesNear(const std::vector<std::string>& lines, const Breakpoint& b, char side, int minReads) {
  int n = 0;
  for (const std::string& l : lines) {
    std::vector<std::string> f = fields(l);
    const long pos = std::stol(f[1]) - 1;
    if (f[0] != b.contig || std::labs(pos - b.pos) > 5) continue;
    if (side && info(l, "type") != std::string(1, side)) continue;
    if (std::stoi(info(l, "rct")) >= minReads) ++n;
  }
  return n;
}

TEST(TNsvRunTest, EvidenceFilesAreBgzipWithQueryableIndex) {
  const TempDir& dir = defaultRun();
  for (const char* kind : {"data", "mat"}) {
    SCOPED_TRACE(kind);
    const std::string gz = dir.file(std::string("out.") + kind + ".vcf.gz");
    ASSERT_TRUE(fs::exists(gz + ".tbi"));
    EXPECT_EQ(runCommand("bgzip -t " + gz).status, 0);
    // The header declares the FILTER and every INFO key of the lines: peers read them without a word.
    EXPECT_EQ(commandOutput("bcftools view " + gz + " 2>&1 >/dev/null"), "");
    const std::string contigs = commandOutput("tabix -l " + gz);
    EXPECT_NE(contigs.find("chrA"), std::string::npos);
    for (const char* region : {"chrA:59000-62000", "chrA:100000-170000", "chrB:1-90000"}) {
      SCOPED_TRACE(region);
      std::string contig(region, std::strchr(region, ':'));
      const std::string range = std::strchr(region, ':') + 1;
      const std::string a = range.substr(0, range.find('-')), b = range.substr(range.find('-') + 1);
      // Every line here is one base long: it overlaps the region when POS lies in it.
      const std::string awk = commandOutput("gzip -dc " + gz + " | awk -F'\\t' '!/^#/ && $1==\"" + contig +
                                            "\" && $2>=" + a + " && $2<=" + b + "'");
      EXPECT_SAME_TEXT(commandOutput("tabix " + gz + " " + region), awk);
    }
  }
  // The output argument itself is never written, and no shard part is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.data.vcf.gz", "out.data.vcf.gz.tbi", "out.mat.vcf.gz",
                                             "out.mat.vcf.gz.tbi"}));
}

TEST(TNsvRunTest, SameEvidenceForAnyThreadCountAndShardSize) {
  TempDir one("tnsv_t1"), eight("tnsv_t8"), shards("tnsv_shards"), windows("tnsv_windows");
  ASSERT_EQ(runPair(one.path(), {"-t", "1"}).status, 0);
  ASSERT_EQ(runPair(eight.path(), {"-t", "8"}).status, 0);
  ASSERT_EQ(runPair(shards.path(), {"-t", "8", "--traverse_param", "100000"}).status, 0);
  // Windows shorter than the 150 bases a window leaves to the next one.
  ASSERT_EQ(runPair(windows.path(), {"-t", "8", "--traverse_param", "100000/100"}).status, 0);
  for (const char* kind : {"data", "mat"}) {
    SCOPED_TRACE(kind);
    const std::string name = std::string("out.") + kind + ".vcf.gz";
    const std::string reference = commandOutput("gzip -dc " + one.file(name));
    EXPECT_GT(dataLines(one.file(name)).size(), 10u);
    EXPECT_SAME_TEXT(commandOutput("gzip -dc " + eight.file(name)), reference);
    EXPECT_SAME_TEXT(commandOutput("gzip -dc " + shards.file(name)), reference);
    EXPECT_SAME_TEXT(commandOutput("gzip -dc " + windows.file(name)), reference);
  }
}

TEST(TNsvRunTest, PlantedBreakpointsHaveDataLinesFacingTheJunction) {
  const std::vector<std::string> lines = dataLines(defaultRun().file("out.data.vcf.gz"));
  int found = 0;
  const std::vector<Breakpoint> bps = truth();
  for (const Breakpoint& b : bps) {
    const bool hit = linesNear(lines, b, b.side, 2) > 0;
    std::printf("%s %s:%ld %c %s\n", b.kind.c_str(), b.contig.c_str(), b.pos, b.side, hit ? "found" : "missed");
    found += hit;
  }
  std::printf("planted breakpoints with evidence: %d of %zu\n", found, bps.size());
  EXPECT_EQ(found, static_cast<int>(bps.size()));
}

TEST(TNsvRunTest, NormalHoldingTheJunctionsLeavesNoDataLineThere) {
  TempDir dir("tnsv_control");
  ToolResult r = runPair(dir.path(), {"-t", "4"}, kFixture + "/control_normal.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = dataLines(dir.file("out.data.vcf.gz"));
  for (const Breakpoint& b : truth()) {
    SCOPED_TRACE(b.kind + " " + b.contig + ":" + std::to_string(b.pos));
    EXPECT_EQ(linesNear(lines, b, 0, 0), 0);
  }
}

TEST(TNsvRunTest, MateLinesAreExactlyThePairRuleReads) {
  const std::vector<std::string> lines = dataLines(defaultRun().file("out.mat.vcf.gz"));
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  const std::string oracle = commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                           "/../algo/TNsv/mate_oracle.py TUMOR 6 -500 1000 " + kTumor + " " + kNormal +
                                           " | LC_ALL=C sort");
  std::vector<std::string> expected;
  for (const std::string& l : splitLines(oracle))
    if (!l.empty()) expected.push_back(l);
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_GT(expected.size(), 50u);
  EXPECT_EQ(sorted.size(), expected.size());
  EXPECT_EQ(sorted, expected);
}

TEST(TNsvRunTest, LineFormatsMatchGoldenLines) {
  const TempDir& dir = defaultRun();
  // The deletion's breakpoints and the translocation's partner on chrB.
  for (const auto& [kind, region] : {std::pair<std::string, std::string>{"data", "chrA:59900-61100"},
                                     std::pair<std::string, std::string>{"mat", "chrB:79600-79700"}}) {
    SCOPED_TRACE(kind);
    const std::string got = commandOutput("tabix " + dir.file("out." + kind + ".vcf.gz") + " " + region);
    EXPECT_SAME_TEXT(got, readFile(kData + "golden_" + kind + ".txt"));
  }
}

TEST(TNsvRunTest, RunWithoutEvidenceWritesHeaderOnlyFiles) {
  TempDir dir("tnsv_empty");
  // The normal alone, as the tumor: no SV and no abnormal pair.
  ToolResult r = runTNsv({"-t", "4", "-r", kRef, "-i", kNormal}, {"--tumor_sample", "NORMAL", dir.file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* kind : {"data", "mat"}) {
    SCOPED_TRACE(kind);
    const std::string gz = dir.file(std::string("out.") + kind + ".vcf.gz");
    const std::string text = commandOutput("gzip -dc " + gz);
    EXPECT_EQ(text.rfind("##fileformat=VCF", 0), 0u);
    EXPECT_NE(text.find("##contig=<ID=chrB"), std::string::npos);
    EXPECT_TRUE(dataLines(gz).empty());
    EXPECT_TRUE(fs::exists(gz + ".tbi"));
  }
}

TEST(TNsvRunTest, ShardFileThatCannotBeMadeEndsTheRun) {
  if (runTool("/usr/bin/unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespaces here";
  TempDir dir("tnsv_part"), tmp("tnsv_part_tmp");
  // The temporary folder takes the run's job folder and its data files, and
  // no more: a file system of four files.
  const ToolResult r = runTool(
      "/usr/bin/unshare", {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=64k,nr_inodes=4 tmpfs \"$0\" && exec \"$@\"",
                           tmp.path(), KESTROVA_BINARY, "-t", "2", "--temp_dir", tmp.path(), "-r", kRef, "-i", kTumor,
                           "-i", kNormal, "--algo", "TNsv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                           dir.file("out")});
  EXPECT_NE(r.status, 0);
  const std::size_t at = r.err.find("Cannot create a temporary file for " + dir.file("out."));
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  EXPECT_NE(line.find(" in " + tmp.path() + "/job"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(": No space left on device")) << line;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TNsvRunTest, BadOptionsAndSamplesFailAtStartUpLeavingNoFile) {
  struct Case {
    const char* what;
    std::vector<std::string> driver;
    std::vector<std::string> algo;  // "OUT" becomes the output path
    const char* message;
  };
  const std::vector<std::string> pair = {"-r", kRef, "-i", kTumor, "-i", kNormal};
  const std::vector<std::string> samples = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  auto with = [&](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"unknown option", pair, with(samples, {"--no_such_option", "1", "OUT"}), "TNsv: unknown option"},
      {"no output", pair, samples, "TNsv: missing output file"},
      {"two outputs", pair, with(samples, {"OUT", "OUT2"}), "TNsv: extra argument after output"},
      {"no reference", {"-i", kTumor, "-i", kNormal}, with(samples, {"OUT"}), "TNsv: Missing reference"},
      {"no reads", {"-r", kRef}, with(samples, {"OUT"}), "TNsv: Missing bam input"},
      {"a third sample", pair, {"--tumor_sample", "TUMOR", "OUT"}, "TNsv: unmatched sample name"},
      {"tumor not in the inputs", {"-r", kRef, "-i", kNormal}, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "OUT"},
       "TNsv: tumor sample id not initialized"},
      {"normal not in the inputs", {"-r", kRef, "-i", kTumor}, with(samples, {"OUT"}),
       "TNsv: normal sample id not initialized"},
      {"negative mapping quality", pair, with(samples, {"--min_maq_sv", "-1", "OUT"}), "min_maq_sv"},
      {"mapping quality not a number", pair, with(samples, {"--min_maq_sv", "abc", "OUT"}), "min_maq_sv"},
      {"bad read flag mask", pair, with(samples, {"--read_flag_mask", "drop=nonsense", "OUT"}),
       "read_flag_mask: Invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("tnsv_bad");
    std::vector<std::string> algo = c.algo;
    for (std::string& w : algo) {
      if (w == "OUT") w = dir.file("out");
      if (w == "OUT2") w = dir.file("out2");
    }
    ToolResult r = runTNsv(c.driver, algo);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

}  // namespace
