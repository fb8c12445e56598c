// NovoEngineRunTest.cpp: Somalyx's small-variant engine end to end on the
// planted somatic fixture: the haplotype BAM as samtools reads it, the
// area-info regions over every planted variant, the somatic records, the same
// bytes with one and eight threads, and a reference that cannot be read
// ending the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = KESTROVA_BINARY;
const std::string kFixture = KESTROVA_SOMATIC_FIXTURE;

struct Outputs {
  int status;
  std::string areaInfo, bam, vcf;
};

Outputs runSomalyx(const TempDir& dir, const std::string& tag, int threads, const std::string& ref = kFixture + "/ref.fa",
                   bool outputs = true, const std::string& driverArgs = "") {
  Outputs r;
  r.areaInfo = dir.file("area" + tag + ".tsv");
  r.bam = dir.file("hap" + tag + ".bam");
  r.vcf = dir.file("out" + tag + ".vcf.gz");
  std::string cmd = kTool + " -t " + std::to_string(threads) + " " + driverArgs + " -r " + ref + " -i " + kFixture + "/tumor.bam -i " +
                    kFixture + "/normal.bam --algo Somalyx --tumor_sample TUMOR --normal_sample NORMAL" +
                    " --disable_detector sv";
  if (outputs) cmd += " --area_info " + r.areaInfo + " --bam_output " + r.bam;
  cmd += " " + r.vcf + " > " + dir.file("log" + tag) + " 2>&1";
  r.status = runCommand(cmd).status;
  return r;
}

struct Area {
  std::uint32_t start, end;  // 1-based, inclusive
};

std::vector<Area> areas(const std::string& text) {
  std::vector<Area> out;
  for (const std::string& l : splitLines(text)) {
    if (l.empty() || l[0] == '#') continue;
    std::istringstream in(l);
    std::string contig;
    Area a{};
    in >> contig >> a.start >> a.end;
    out.push_back(a);
  }
  return out;
}

}  // namespace

// The runs are shared by the tests of one process and made when a test first
// asks for them: CTest runs each test in a process of its own, and only the
// comparison across threads and shards needs all three.
class NovoEngineRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir("novo_engine"); }
  static void TearDownTestSuite() {
    delete dir_;
    one_.reset();
    eight_.reset();
    small_.reset();
  }
  static const Outputs& oneThread() { return made(one_, "1", 1, ""); }
  static const Outputs& eightThreads() { return made(eight_, "8", 8, ""); }
  static const Outputs& smallShards() { return made(small_, "s", 4, "--traverse_param 7000"); }
  static TempDir* dir_;

 private:
  static const Outputs& made(std::optional<Outputs>& run, const std::string& tag, int threads,
                             const std::string& driverArgs) {
    if (!run) run = runSomalyx(*dir_, tag, threads, kFixture + "/ref.fa", true, driverArgs);
    return *run;
  }
  static std::optional<Outputs> one_, eight_, small_;
};

TempDir* NovoEngineRunTest::dir_ = nullptr;
std::optional<Outputs> NovoEngineRunTest::one_;
std::optional<Outputs> NovoEngineRunTest::eight_;
std::optional<Outputs> NovoEngineRunTest::small_;

// The records bcftools reads, minus the header's command line.
std::string vcfBody(const std::string& vcf) {
  return commandOutput("bcftools view --no-version " + vcf + " | grep -v '^##KestrovaCommandLine'");
}

TEST_F(NovoEngineRunTest, HaplotypeBamIsWellFormed) {
  const Outputs& one = oneThread();
  ASSERT_EQ(one.status, 0) << readFile(dir_->file("log1"));
  EXPECT_EQ(runCommand("samtools quickcheck " + one.bam).status, 0);
  EXPECT_EQ(runCommand("samtools index " + one.bam).status, 0);
  const std::string records = commandOutput("samtools view " + one.bam);
  const std::regex hapTag("\tZH:Z:A[0-9]+_[0-9]+_H[0-9]+(\t|$)");
  const std::regex readTag("\tZH:Z:A([0-9]+)_([0-9]+)_H(-?[0-9]+)\t.*ZR:Z:A\\1_\\2_H\\3_R[0-9]+(\t|$)");
  const std::regex cigarOp("([0-9]+)([MIDNSHP=X])");
  std::size_t haplotypes = 0, reads = 0;
  for (const std::string& l : splitLines(records)) {
    if (l.empty()) continue;
    std::vector<std::string> f;
    std::istringstream in(l);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    ASSERT_GE(f.size(), 11u);
    EXPECT_LE(std::stoi(f[4]), 254) << l;
    long consumed = 0;
    for (std::sregex_iterator it(f[5].begin(), f[5].end(), cigarOp), end; it != end; ++it)
      if (std::string("MIS=X").find((*it)[2].str()) != std::string::npos) consumed += std::stol((*it)[1].str());
    if (f[9] != "*") {
      EXPECT_EQ(consumed, static_cast<long>(f[9].size())) << l;
    }
    if (l.find("\tZR:Z:") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(l, readTag)) << l;
      ++reads;
    } else {
      EXPECT_TRUE(std::regex_search(l, hapTag)) << l;
      ++haplotypes;
    }
  }
  EXPECT_GT(haplotypes, 0u);
  EXPECT_GT(reads, haplotypes);
}

TEST_F(NovoEngineRunTest, EveryPlantedVariantLiesInARegion) {
  const Outputs& one = oneThread();
  ASSERT_EQ(one.status, 0);
  const std::string text = readFile(one.areaInfo);
  EXPECT_EQ(text.rfind(
                "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
                "poor_read_ratio\tentropy\thap_cnt\tphase_span\n",
                0),
            0u);
  const std::vector<Area> regions = areas(text);
  ASSERT_FALSE(regions.empty());
  for (std::size_t i = 1; i < regions.size(); ++i) EXPECT_LE(regions[i - 1].start, regions[i].start);
  int planted = 0;
  for (const std::string& l : splitLines(commandOutput("gzip -dc " + kFixture + "/somatic.vcf.gz"))) {
    if (l.empty() || l[0] == '#') continue;
    std::istringstream in(l);
    std::string contig;
    std::uint32_t pos = 0;
    in >> contig >> pos;
    bool inside = false;
    for (const Area& a : regions) inside = inside || (a.start <= pos && pos <= a.end);
    EXPECT_TRUE(inside) << l;
    ++planted;
  }
  EXPECT_GT(planted, 0);
}

TEST_F(NovoEngineRunTest, SameOutputWithThreadsAndShardSizes) {
  const Outputs &one = oneThread(), &eight = eightThreads(), &small = smallShards();
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(eight.status, 0) << readFile(dir_->file("log8"));
  ASSERT_EQ(small.status, 0) << readFile(dir_->file("logs"));
  const std::string area = readFile(one.areaInfo), records = commandOutput("samtools view " + one.bam);
  const std::string calls = vcfBody(one.vcf);
  EXPECT_SAME_TEXT(area, readFile(eight.areaInfo));
  EXPECT_SAME_TEXT(records, commandOutput("samtools view " + eight.bam));
  EXPECT_SAME_TEXT(calls, vcfBody(eight.vcf));
  // Small shards cut many active runs at their borders: each is still called once.
  EXPECT_SAME_TEXT(area, readFile(small.areaInfo));
  EXPECT_SAME_TEXT(records, commandOutput("samtools view " + small.bam));
  EXPECT_SAME_TEXT(calls, vcfBody(small.vcf));
  // Only the outputs and their indexes remain: the per-shard parts are gone.
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("area", 0) == 0 || name.rfind("hap", 0) == 0 || name.rfind("out", 0) == 0 ||
                name.rfind("log", 0) == 0)
        << name;
  }
}

TEST_F(NovoEngineRunTest, WritesTheSomaticRecords) {
  const Outputs& one = oneThread();
  ASSERT_EQ(one.status, 0) << readFile(dir_->file("log1"));
  EXPECT_EQ(runCommand("bcftools view " + one.vcf + " 2>&1 >/dev/null").out, "");
  std::set<std::string> passing;  // "pos ref alt"
  std::size_t records = 0;
  for (const std::string& l : splitLines(commandOutput("bcftools view -H " + one.vcf))) {
    if (l.empty()) continue;
    ++records;
    std::istringstream in(l);
    std::string contig, pos, id, ref, alt, qual, filter;
    in >> contig >> pos >> id >> ref >> alt >> qual >> filter;
    if (filter == "PASS") passing.insert(pos + " " + ref + " " + alt);
  }
  EXPECT_GT(records, 0u);
  // The planted SNVs at 20 and 40 % are strong enough to be called.
  int planted = 0, called = 0;
  std::string missed;
  for (const std::string& l : splitLines(commandOutput("gzip -dc " + kFixture + "/somatic.vcf.gz"))) {
    if (l.empty() || l[0] == '#') continue;
    std::istringstream in(l);
    std::string contig, pos, id, ref, alt, qual, filter, info;
    in >> contig >> pos >> id >> ref >> alt >> qual >> filter >> info;
    if (ref.size() != 1 || alt.size() != 1) continue;
    if (info.find("BAND=20;") == std::string::npos && info.find("BAND=40;") == std::string::npos) continue;
    ++planted;
    if (passing.count(pos + " " + ref + " " + alt) != 0) ++called;
    else missed += l + "\n";
  }
  ASSERT_GT(planted, 0);
  EXPECT_GE(called * 10, planted * 8) << called << " of " << planted << ", missed:\n" << missed;
}

TEST(NovoEngineTraceTest, NormalTestRejectsGermlineSites) {
  // The planted somatic SNV at 2055 and the germline heterozygous sites at
  // 2066 and 2070 (normal depth above 20), traced at level 0x40.
  TempDir dir("novo_engine_trace");
  const std::string err = runCommand("dbgloc='h1:2050-2075#64' " + kTool + " -t 2 --interval h1:1-6000 -r " +
                                     kFixture + "/ref.fa -i " + kFixture + "/tumor.bam -i " + kFixture +
                                     "/normal.bam --algo Somalyx --tumor_sample TUMOR --normal_sample NORMAL" +
                                     " --disable_detector sv " + dir.file("out.vcf.gz") + " 2>&1")
                              .out;
  EXPECT_NE(err.find("Locus h1:2055 is active after check normal.\n"), std::string::npos) << err;
  for (const char* site : {"h1:2066", "h1:2070"}) {
    const std::string at = std::string("At locus ") + site;
    EXPECT_NE(err.find(at + " tumorRefCnt="), std::string::npos) << site;
    EXPECT_NE(err.find(at + " normalRefCnt="), std::string::npos) << site;
    EXPECT_EQ(err.find(std::string("Locus ") + site + " is active"), std::string::npos) << site;
  }
  // Outside the traced window nothing is printed.
  EXPECT_EQ(err.find("At locus h1:20"), err.find("At locus h1:205"));
}

TEST(NovoEngineTraceTest, GivenAllelesModeCallsOnlyTheirPieces) {
  // Two planted SNVs: the given site with FILTER PASS is called, the one
  // marked LowQual is not, and no other active region is.
  TempDir dir("novo_engine_given");
  dir.write("given.vcf",
            "##fileformat=VCFv4.2\n##contig=<ID=h1,length=200000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
            "h1\t2055\t.\tA\tC\t.\tPASS\t.\nh1\t13452\t.\tG\tC\t.\tLowQual\t.\n");
  const std::string given = dir.file("given.vcf.gz");
  commandOutput("bgzip -c " + dir.file("given.vcf") + " > " + given + " && tabix -p vcf " + given);
  const std::string area = dir.file("area.tsv");
  const CommandResult r = runCommand(kTool + " -t 2 --interval h1:1-20000 -r " + kFixture + "/ref.fa -i " + kFixture +
                                     "/tumor.bam -i " + kFixture + "/normal.bam --algo Somalyx --tumor_sample TUMOR" +
                                     " --normal_sample NORMAL --given " + given + " --area_info " + area + " " +
                                     dir.file("out.vcf.gz") + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Area> regions = areas(readFile(area));
  ASSERT_EQ(regions.size(), 1u) << readFile(area);
  EXPECT_LE(regions[0].start, 2055u);
  EXPECT_GE(regions[0].end, 2055u);
}

TEST(NovoEngineRunFailureTest, UnreadableReferenceEndsTheRun) {
  // The second half of the file is damaged: a fetch there fails instead of
  // coming back empty, and the run must not pass over the windows.
  TempDir dir("novo_engine_ref");
  const std::string ref = dir.file("ref.fa");
  std::string text = readFile(kFixture + "/ref.fa");
  for (std::size_t i = text.size() / 2; i < text.size(); ++i)
    if (text[i] != '\n') text[i] = '\0';
  dir.write("ref.fa", text);
  fs::copy_file(kFixture + "/ref.fa.fai", ref + ".fai");
  Outputs r = runSomalyx(dir, "", 1, ref, false);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(readFile(dir.file("log")).find("cannot fetch reference"), std::string::npos) << readFile(dir.file("log"));
}

// The region listings of debug levels 2 and 16, written the same way by
// Somalyx's detector and by TNhaplotyper: one opening line per region, its
// reads then its clips, the clips that pass the read filters, and the closing
// line in the tumor-normal form.
TEST(NovoEngineTraceTest, RegionListingsOfBothCallers) {
  TempDir dir("novo_engine_listing");
  const std::string inputs = " -t 2 --interval h1:1-6000 -r " + kFixture + "/ref.fa -i " + kFixture +
                             "/tumor.bam -i " + kFixture + "/normal.bam --algo ";
  const std::string samples = " --tumor_sample TUMOR --normal_sample NORMAL ";
  const std::regex readLine(R"(R\d+\t[NT]\t\S+\t\d+\t\d+\t[ACGTN]+\t\S+\t(\d+[MIDNSHP=X])+)");
  const std::regex clipLine(R"(R\d+\t[NT]\t\S+\t\d+\t\d+\t\d+\t[ACGTN]*(\t\S*)?)");
  for (const std::string caller : {"Somalyx", "TNhaplotyper"}) {
    const std::string extra = caller == "Somalyx" ? "--disable_detector sv " : "";
    const std::string err = runCommand("dbgloc='h1:2040-2080#18' " + kTool + inputs + caller + samples + extra +
                                       dir.file(caller + ".vcf.gz") + " 2>&1")
                                .out;
    const std::vector<std::string> lines = splitLines(err);
    int regions = 0, reads = 0, clips = 0, filtered = 0, closing = 0, modeled = 0;
    std::set<char> sampleLetters;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.rfind("@h1:", 0) == 0) {
        ++regions;
        // Once, and followed by its read listing.
        ASSERT_LT(i + 1, lines.size()) << caller;
        EXPECT_NE(lines[i + 1], l) << caller;
        EXPECT_EQ(lines[i + 1], "org reads") << caller;
        std::size_t j = i + 2;
        for (; j < lines.size() && std::regex_match(lines[j], readLine); ++j) {
          ++reads;
          sampleLetters.insert(lines[j][lines[j].find('\t') + 1]);
        }
        EXPECT_EQ(lines[j].rfind("R0\t", 0), 0u) << caller << ": " << lines[j];  // the clips count from 0 again
        for (; j < lines.size() && std::regex_match(lines[j], clipLine); ++j) ++clips;
      }
      if (l == "reads after filtering:") ++filtered;
      if (l.rfind("REF\th1", 0) == 0 || l.rfind("HAP\th1", 0) == 0) ADD_FAILURE() << l;
      if (l.rfind("REF\t", 0) == 0) ++modeled;
      // A well-explained clip's likelihood row, "%f" each.
      if (l[0] == '\t' && i > 0 && lines[i - 1][0] == 'R' && lines[i - 1].find(' ') != std::string::npos) {
        EXPECT_TRUE(std::regex_match(l, std::regex(R"((\t-?\d+\.\d{6})+)"))) << caller << ": " << l;
      }
      if (l[0] == '#' && l.rfind("#h1:", 0) == 0) {
        ++closing;
        EXPECT_EQ(l.find(' '), std::string::npos) << caller << ": " << l;  // no read and haplotype counts
      }
    }
    EXPECT_GT(regions, 0) << caller << "\n" << err.substr(0, 2000);
    EXPECT_GT(reads, 0) << caller;
    EXPECT_GE(clips, reads) << caller;
    EXPECT_GT(filtered, 0) << caller;
    EXPECT_GT(closing, 0) << caller;
    EXPECT_GT(modeled, 0) << caller;  // the scored haplotypes, the reference first
    EXPECT_EQ(sampleLetters, (std::set<char>{'N', 'T'})) << caller;
  }
}
