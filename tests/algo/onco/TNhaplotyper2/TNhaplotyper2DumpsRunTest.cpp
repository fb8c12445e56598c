// TNhaplotyper2DumpsRunTest.cpp: the pileup and read listings of
// TNhaplotyper2's debug levels on the planted somatic set: their lines on
// standard error against samtools' counts, and a VCF the debug output leaves
// unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

#ifdef KESTROVA_SOMATIC_FIXTURE
namespace {

const std::string kTool = KESTROVA_BINARY;
const std::string kFixture = KESTROVA_SOMATIC_FIXTURE;
// A planted G>C at 40 % in the tumor.
const char kSite[] = "h1:13452-13452";
const int kSiteLocus = 13452;

struct CallerRun {
  std::vector<std::string> err;  // standard error's lines
  std::string vcf;               // the VCF's lines but the one with the run's date and command line
};

CallerRun runCaller(const TempDir& dir, const std::string& dbgloc) {
  const std::string out = dir.file(dbgloc.empty() ? "plain.vcf.gz" : "debug.vcf.gz");
  const std::string err = out + ".err";
  const std::string env = dbgloc.empty() ? "" : "dbgloc='" + dbgloc + "' ";
  const CommandResult r = runCommand(env + kTool + " -t 3 --interval h1:12001-15000 -r " + kFixture +
                                     "/ref.fa -i " + kFixture + "/tumor.bam -i " + kFixture +
                                     "/normal.bam --algo TNhaplotyper2 --tumor_sample TUMOR --normal_sample NORMAL " +
                                     out + " 2>" + err);
  EXPECT_EQ(r.status, 0);
  return {splitLines(readFile(err)), commandOutput("bgzip -dc " + out + " | grep -v '^##KestrovaCommandLine'")};
}

// One run without debug output, shared by the tests; each test runs the
// caller again with its own debug bits at the site, and only those: bit 0x20
// also writes the assembly graph once per threaded read (a hundred MB here),
// which the pileup test has no use for.
class TNhaplotyper2DumpsRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("tnh2_dumps");
    plain_ = new CallerRun(runCaller(*dir_, ""));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete dir_;
  }
  // A run with debug bits `bits` at the site, whose VCF is the plain run's.
  static CallerRun debugRun(int bits) {
    CallerRun run = runCaller(*dir_, std::string(kSite) + "#" + std::to_string(bits));
    EXPECT_FALSE(plain_->vcf.empty());
    EXPECT_TRUE(run.vcf == plain_->vcf);
    return run;
  }
  static TempDir* dir_;
  static CallerRun* plain_;
};

TempDir* TNhaplotyper2DumpsRunTest::dir_ = nullptr;
CallerRun* TNhaplotyper2DumpsRunTest::plain_ = nullptr;

// Reads samtools counts at [from, to] (1-based) with the caller's fetch filters.
int samtoolsCount(const std::string& bam, int from, int to) {
  return std::stoi(commandOutput("samtools view -c -F 0x704 -q 20 " + kFixture + "/" + bam + " h1:" +
                                 std::to_string(from) + "-" + std::to_string(to)));
}

}  // namespace

// Debug bit 0x80 at one position: the tumor reads, then the normal reads over
// it, one line each.
TEST_F(TNhaplotyper2DumpsRunTest, PileupOfOnePosition) {
  const CallerRun debug = debugRun(0x80);

  const std::regex line("(\\S+) (\\d+) ([ACGTND]) (\\d+) ([RN])");
  // The first scan of the position (windows of neighbouring shards overlap).
  std::map<std::string, std::vector<std::string>> blocks;  // heading -> its lines
  std::vector<std::string>* block = nullptr;
  int headings = 0;
  for (const std::string& l : debug.err) {
    if (l == "S Tumor pileup :" || l == "S Normal pileup :") {
      if (++headings > 2) break;
      block = &blocks[l];
    } else if (block != nullptr && std::regex_match(l, line)) {
      block->push_back(l);
    } else {
      block = nullptr;
    }
  }
  ASSERT_GE(headings, 2);
  const std::vector<std::string>& tumor = blocks["S Tumor pileup :"];
  const std::vector<std::string>& normal = blocks["S Normal pileup :"];
  EXPECT_EQ(static_cast<int>(tumor.size()), samtoolsCount("tumor.bam", kSiteLocus, kSiteLocus));
  EXPECT_EQ(static_cast<int>(normal.size()), samtoolsCount("normal.bam", kSiteLocus, kSiteLocus));
  std::map<char, int> tumorBases, normalBases;
  std::map<std::string, int> names;
  for (const std::string& l : tumor) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line));
    EXPECT_LE(++names[m[1]], 2) << l;  // the two mates of a short fragment
    EXPECT_GE(std::stoi(m[2]), 20) << l;  // below the fetch's mapping quality cut
    const char base = m[3].str()[0];
    ++tumorBases[base];
    if (base == 'C' || base == 'D') { EXPECT_EQ(m[5], "N") << l; }
    if (base == 'D') { EXPECT_EQ(m[4], "16") << l; }
  }
  for (const std::string& l : normal) ++normalBases[l[l.find(' ', l.find(' ') + 1) + 1]];
  EXPECT_GT(tumorBases['C'], 10);
  EXPECT_GT(tumorBases['G'], 10);
  EXPECT_LE(normalBases['C'], 1);
  EXPECT_GT(normalBases['G'], 10);
}

// Debug bits 0x2 and 0x20 over a region: its reads listed before the assembly
// and again before the trimming, the tumor's and the normal's as samtools
// counts them over the padded region.
TEST_F(TNhaplotyper2DumpsRunTest, ReadsOfARegion) {
  const CallerRun debug = debugRun(0x2 | 0x20);

  const std::regex header("@h1:\\d+-\\d+ h1:(\\d+)-(\\d+)");
  const std::regex read("R(\\d+)\\t([TN])\\t\\S+\\t(\\d+)\\t(\\d+)\\t([ACGTN]+)\\t(\\S+)\\t((\\d+[MIDNSHP=X])+)");
  int from = 0, to = 0, regions = 0;
  std::vector<std::map<char, int>> listings;  // per listing: reads per sample
  std::map<std::string, int> headings;
  bool inListing = false;
  for (const std::string& l : debug.err) {
    std::smatch m;
    if (std::regex_match(l, m, header)) {
      ++regions;
      from = std::stoi(m[1]);
      to = std::stoi(m[2]);
    }
    if (l == "c org reads for active region" || l == "c reads before trim") {
      ++headings[l];
      listings.emplace_back();
      inListing = true;
      continue;
    }
    if (inListing && std::regex_match(l, m, read)) {
      std::map<char, int>& counts = listings.back();
      EXPECT_EQ(std::stoi(m[1]), counts['T'] + counts['N']) << l;  // numbered from 0
      EXPECT_EQ(m[5].length(), m[6].length()) << l;                 // a quality per base
      ++counts[m[2].str()[0]];
    } else {
      inListing = false;
    }
  }
  ASSERT_GE(regions, 1);
  EXPECT_EQ(headings["c org reads for active region"], regions);
  EXPECT_EQ(headings["c reads before trim"], regions);
  ASSERT_EQ(listings.size(), 2u * static_cast<std::size_t>(regions));
  // The last region's two listings: the same reads, all of the padded region.
  const std::map<char, int>& org = listings[listings.size() - 2];
  const std::map<char, int>& trim = listings.back();
  EXPECT_EQ(org, trim);
  EXPECT_EQ(org.at('T'), samtoolsCount("tumor.bam", from, to));
  EXPECT_EQ(org.at('N'), samtoolsCount("normal.bam", from, to));
}
#endif
