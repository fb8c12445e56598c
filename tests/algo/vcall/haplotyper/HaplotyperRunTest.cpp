// HaplotyperRunTest.cpp: whole runs of the Haplotyper through kestrova on the
// Genotyper's fixture: the planted variants, the same records for any
// threads, shards and sharded runs merged, known sites and partial outputs
// holding a line their index leaves out, given alleles, a reference that
// cannot be read, and the truth variants of real NA12878 slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/CallRecords.h"
#include "algo/vcall/ManyAlleles.h"
#include "algo/vcall/Na12878Slices.h"
#include "readdata/vcf/VcfIndexer.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TabixCounts.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

std::string fixture(const std::string& name) { return kFixture + "/" + name; }

using Record = CallRecord;

class HaplotyperRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<TempDir>("haplotyper_run"); }

  std::string file(const std::string& name) const { return dir_->file(name); }

  // Runs kestrova with the fixture's reference and S1 and one Haplotyper
  // segment; returns the output's records as bcftools reads them (nothing
  // for a sharded run's partial output).
  std::vector<Record> call(std::vector<std::string> driver, std::vector<std::string> algo, const std::string& out) {
    const bool partial = std::find(driver.begin(), driver.end(), "--shard") != driver.end();
    driver.insert(driver.begin(), {"-r", fixture("ref.fa"), "-i", fixture("S1.bam")});
    driver.insert(driver.end(), {"--algo", "Haplotyper"});
    driver.insert(driver.end(), algo.begin(), algo.end());
    driver.push_back(file(out));
    ToolResult r = runTool(KESTROVA_BINARY, driver);
    EXPECT_EQ(r.status, 0) << r.err;
    if (partial) return {};
    return parseCallRecords(commandOutput("bcftools view " + file(out)));
  }

  std::string body(const std::string& out) { return commandOutput("bcftools view -H " + file(out)); }

  std::unique_ptr<TempDir> dir_;
};

}  // namespace

TEST_F(HaplotyperRunTest, PlantedVariantsWithTheirGenotypesAndDbsnpIdentifiers) {
  std::vector<Record> calls = call({"-t", "2"}, {"-d", fixture("dbsnp.vcf.gz")}, "calls.vcf.gz");
  // Every planted SNP and indel of g1 (1 to 6 bases, het and hom, under
  // sequencing errors, low qualities, duplicates and adaptor read-through),
  // with its genotype, and nothing else on g1.
  std::map<std::string, std::string> truth;
  for (const Record& t : parseCallRecords(readFile(fixture("truth.vcf"))))
    truth[t.site()] = t.gt() == "1|1" ? "1/1" : "0/1";
  ASSERT_EQ(truth.size(), 45u);
  EXPECT_EQ(genotypesBySite(calls, "g1"), truth);
  for (const Record& r : calls)
    if (r.chrom == "g1") {
      EXPECT_EQ(r.id.rfind("rs", 0), 0u) << r.site();
    }
}

TEST_F(HaplotyperRunTest, SameRecordsForAnyThreadsShardsAndMergedShardedRuns) {
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "given" : "discovery");
    std::vector<std::string> algo;
    if (given) algo = {"--given", fixture("given.vcf.gz")};
    const std::string stem = given ? "given" : "found";
    EXPECT_GT(call({"-t", "1"}, algo, stem + "1.vcf.gz").size(), given ? 8u : 45u);
    const std::string one = body(stem + "1.vcf.gz");
    // Shard and window borders inside active regions and between them.
    for (const char* shards : {"500/50", "1733/211"}) {
      const std::string out = stem + "8_" + std::string(shards).substr(0, 3) + ".vcf.gz";
      call({"-t", "8", "--traverse_param", shards}, algo, out);
      EXPECT_SAME_TEXT(body(out), one) << shards;
    }
  }

  // Partial outputs of sharded runs, merged by a run without reads, equal
  // the whole run.
  std::vector<std::string> merge{"--algo", "Haplotyper", "--merge", file("merged.vcf.gz")};
  int i = 0;
  for (const char* shard : {"g1:1-2999", "g1:3000-6000", "g2"}) {
    const std::string part = "part" + std::to_string(i++) + ".vcf.gz";
    call({"--shard", shard, "-t", "3"}, {}, part);
    merge.push_back(file(part));
  }
  ToolResult m = runTool(KESTROVA_BINARY, merge);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_SAME_TEXT(body("merged.vcf.gz"), body("found1.vcf.gz"));
  // Each index counts its records: one run's, one made of shards, a
  // partial output's and the merged one's.
  for (const std::string& out : {"found1.vcf.gz", "found8_500.vcf.gz", "part1.vcf.gz", "merged.vcf.gz"})
    expectTabixCounts(file(out));
}

// A partial output whose records hold what no reader of a whole VCF takes
// is refused by the merge, naming the part, and leaves no output: its index's
// byte ranges are copied as they are, so a NUL or control byte in a key or a
// value, or an empty line, would reach the merged VCF, and a record the
// index leaves out (tabix cannot read its POS; here the part's only one)
// would be dropped without a word.
TEST_F(HaplotyperRunTest, DamagedPartialOutputsAreRefusedByTheMerge) {
  call({"--shard", "g1:1-2999", "-t", "2"}, {}, "part0.vcf.gz");
  call({"--shard", "g1:3000-6000", "-t", "2"}, {}, "part1.vcf.gz");
  call({"--shard", "g2", "-t", "2"}, {}, "part2.vcf.gz");
  const std::string text = commandOutput("bgzip -dc " + file("part1.vcf.gz"));
  const std::size_t first = text.find("\ng1\t") + 1;
  ASSERT_NE(first, 0u);
  const std::string header = text.substr(0, first);
  const std::string record = text.substr(first, text.find('\n', first) + 1 - first);
  auto at = [&](const std::string& from, const std::string& to) {
    std::string damaged = text;
    damaged.replace(damaged.find(from, first), from.size(), to);
    return damaged;
  };
  const std::string pos = record.substr(3, record.find('\t', 3) - 3);
  // The record's columns after POS, and the part with its last record's POS
  // `to` (tabix leaves out the lines that end a file just as those it
  // meets between contigs, which it counts in the next one's data).
  const std::string rest = record.substr(3 + pos.size());
  const std::size_t last = text.rfind("\ng1\t") + 1;
  auto lastPos = [&](const std::string& to) {
    return text.substr(0, last) + "g1\t" + to + text.substr(text.find('\t', last + 3));
  };
  const struct {
    const char* why;
    std::string text, fault;
  } cases[] = {
      {"a NUL in a FORMAT key", at("\tGT:", std::string("\tG\0T:", 5)), "a NUL byte at column"},
      {"a control byte in an INFO key", at(";DP=", ";D\x02P="), "a control byte 0x02 at column"},
      {"an empty line", at("\ng1\t", "\n\ng1\t"), "1 column, fewer than the 8 fixed ones"},
      // Lines tabix leaves out of the index.
      {"the only record, its POS no number", header + "g1\t.\t" + rest.substr(1),
       "POS '.' is not a valid position"},
      {"the first record, its POS NaN", at("g1\t" + pos + "\t", "g1\tNaN\t"), "POS 'NaN' is not a valid position"},
      {"the last record, its POS --5", lastPos("--5"), "POS '--5' is not a valid position"},
      {"a line between contigs, its POS no number", text + "g1\t.\t" + rest.substr(1) + "g2\t100" + rest,
       "POS '.' is not a valid position"},
      // Its ID, ".", read as its POS.
      {"the first record without the tab between CHROM and POS", at("g1\t" + pos + "\t", "g1 " + pos + "\t"),
       "POS '.' is not a valid position"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string part = file("damaged.vcf.gz");
    writeFile(file("damaged.vcf"), c.text);
    ASSERT_EQ(runCommand("bgzip -c " + file("damaged.vcf") + " > " + part + " && tabix -f -p vcf " + part +
                         " 2>/dev/null")
                  .status,
              0);
    std::filesystem::remove(file("merged.vcf.gz"));
    ToolResult m = runTool(KESTROVA_BINARY, {"--algo", "Haplotyper", "--merge", file("merged.vcf.gz"),
                                             file("part0.vcf.gz"), part, file("part2.vcf.gz")});
    EXPECT_NE(m.status, 0);
    EXPECT_NE(m.err.find("Malformed record in vcf file " + part + ": " + c.fault), std::string::npos) << m.err;
    EXPECT_FALSE(std::filesystem::exists(file("merged.vcf.gz")));
  }
}

// Known sites that hold a line their index leaves out: tabix cannot read
// its POS (".", "NaN", "--5", or the ID after a tab lost between CHROM and
// POS), and a linear .idx made before the line was written (over a header
// line of its length, which only records may follow in the header's place)
// lists nothing there. At the file's start, between its contigs or at its
// end, the run is refused, naming the file and the line,
// where it would call on without it; the file as it was indexed runs.
TEST_F(HaplotyperRunTest, KnownSitesTheirIndexLeavesOutAreRefused) {
  const std::string dbsnp = commandOutput("bgzip -dc " + fixture("dbsnp.vcf.gz"));
  const std::size_t columns = dbsnp.find("#CHROM");
  ASSERT_NE(columns, std::string::npos);
  const std::size_t body = dbsnp.find('\n', columns) + 1;
  const std::string header =
      dbsnp.substr(0, columns) + "##contig=<ID=g2,length=2000>\n" + dbsnp.substr(columns, body - columns);
  const std::string g1 = dbsnp.substr(body);
  const std::string base = commandOutput("samtools faidx " + fixture("ref.fa") + " g2:100-100 | tail -n 1");
  ASSERT_EQ(base.size(), 2u);
  const std::string g2 = "g2\t100\trs99\t" + base.substr(0, 1) + "\t" + (base[0] == 'A' ? "C" : "A") + "\t.\t.\t.\n";
  const int headerLines = static_cast<int>(std::count(header.begin(), header.end(), '\n'));
  const int g1Lines = static_cast<int>(std::count(g1.begin(), g1.end(), '\n'));
  enum Place { kStart, kBetween, kEnd };
  const struct {
    const char* line;
    Place place;
    bool idx;
    const char* fault;
  } cases[] = {
      {"g1\t.\t.\tA\tC\t.\t.\t.\n", kStart, false, "POS '.' is not a valid position"},
      {"g1\tNaN\t.\tA\tC\t.\t.\t.\n", kBetween, false, "POS 'NaN' is not a valid position"},
      {"g2\t--5\t.\tA\tC\t.\t.\t.\n", kEnd, false, "POS '--5' is not a valid position"},
      {"g1 7\t.\tA\tC\t.\t.\t.\t.\n", kStart, false, "POS '.' is not a valid position"},
      {"g2\t--5\t.\tA\tC\t.\t.\t.\n", kBetween, true, "POS '--5' is not a valid position"},
      {"g1\t.\t.\tA\tC\t.\t.\t.\n", kBetween, true, "POS '.' is not a valid position"},
      {"g2\tNaN\t.\tA\tC\t.\t.\t.\n", kEnd, true, "POS 'NaN' is not a valid position"},
      {"g1 7\t.\tA\tC\t.\t.\t.\t.\n", kBetween, true, "POS '.' is not a valid position"},
  };
  auto place = [&](Place where, const std::string& line) {
    return header + (where == kStart ? line : "") + g1 + (where == kBetween ? line : "") + g2 +
           (where == kEnd ? line : "");
  };
  auto run = [&](const std::string& sites) {
    return runTool(KESTROVA_BINARY, {"-r", fixture("ref.fa"), "-i", fixture("S1.bam"), "--algo", "Haplotyper", "-d",
                                     sites, file("out.vcf.gz")});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.idx ? " (.idx)" : " (.tbi)"));
    const std::string line = c.line;
    std::string sites;
    if (c.idx) {
      sites = file("sites.vcf");
      std::filesystem::remove(sites + ".idx");
      writeFile(sites, place(c.place, "#" + std::string(line.size() - 2, 'x') + "\n"));
      indexVcfFile({"HaplotyperRunTest"}, sites.c_str(), nullptr);
      ToolResult good = run(sites);
      EXPECT_EQ(good.status, 0) << good.err;
      writeFile(sites, place(c.place, line));
    } else {
      sites = file("sites.vcf.gz");
      writeFile(file("sites.vcf"), place(c.place, line));
      ASSERT_EQ(runCommand("bgzip -c " + file("sites.vcf") + " > " + sites + " && tabix -f -p vcf " + sites +
                           " 2>/dev/null")
                    .status,
                0);
    }
    const int number = headerLines + 1 + (c.place == kStart ? 0 : g1Lines) + (c.place == kEnd ? 1 : 0);
    ToolResult r = run(sites);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Malformed record at line " + std::to_string(number) + " of vcf file " + sites + ": " +
                         c.fault),
              std::string::npos)
        << r.err;
  }
  // The sites without the line, through tabix's index.
  writeFile(file("sites.vcf"), place(kEnd, ""));
  ASSERT_EQ(runCommand("bgzip -c " + file("sites.vcf") + " > " + file("sites.vcf.gz") + " && tabix -f -p vcf " +
                       file("sites.vcf.gz"))
                .status,
            0);
  ToolResult good = run(file("sites.vcf.gz"));
  EXPECT_EQ(good.status, 0) << good.err;
}

TEST_F(HaplotyperRunTest, GivenAllelesGenotypeExactlyTheGivenSites) {
  // The fixture's given records (make_genotyper_fixture.py, GIVEN): a
  // LowQual record and a site of only "*" are left out; REF=xy ALT=xz is
  // the SNP y>z after POS; two records at one position make one site with
  // both ALTs; sites without reads (g2) are written too, genotype unknown.
  std::vector<Record> calls = call({"-t", "2"}, {"--given", fixture("given.vcf.gz")}, "given.vcf.gz");
  std::set<std::string> sites;
  for (const Record& r : calls) {
    sites.insert(r.chrom + ":" + std::to_string(r.pos));
    EXPECT_NE(r.qual.rfind('-', 0), 0u) << r.site() << " " << r.qual;  // no "-0"
  }
  EXPECT_EQ(sites, (std::set<std::string>{"g1:275", "g1:365", "g1:384", "g1:901", "g1:1001", "g1:1647", "g2:1911",
                                          "g2:1921", "g2:1931"}));
  std::map<std::string, std::string> got = genotypesBySite(calls, "g1");
  EXPECT_EQ(got["g1:275:A:T"], "0/1");      // planted, given in lower case
  EXPECT_EQ(got["g1:1647:CTCTCT:C"], "0/1");  // planted deletion
  EXPECT_EQ(got["g1:901:C:A"], "0/0");       // given, not planted
  for (const Record& r : calls)
    if (r.chrom == "g2") {
      EXPECT_EQ(r.gt(), "./.") << r.site();
    }
}

TEST_F(HaplotyperRunTest, GivenAltsPastWhatARegionAssemblesOrASiteKeeps) {
  // Each given ALT is a haplotype the region assembles: a record of more
  // than 4096 (g1:1328) is left out by name. A site keeps max_alt_alleles of
  // its ALTs and says which it cut: 3 of the 10 at g1:1647, the Haplotyper's
  // with the planted CTCTCT>C among them.
  const std::string cut = fastaBases(fixture("ref.fa"), "g1", 1327, 1368);
  const std::string kept = fastaBases(fixture("ref.fa"), "g1", 1646, 1687);
  dir_->write("many.vcf", "##fileformat=VCFv4.2\n##contig=<ID=g1,length=6000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                              givenLine("g1", 1328, cut, manyAlts(cut, 4097)) +
                              givenLine("g1", 1647, kept, manyAlts(kept, 10)));
  commandOutput("bgzip " + file("many.vcf") + " && tabix -p vcf " + file("many.vcf.gz"));
  for (const std::string algo : {"Haplotyper", "Germalyx"}) {
    SCOPED_TRACE(algo);
    ToolResult r = runTool(KESTROVA_BINARY, {"-r", fixture("ref.fa"), "-i", fixture("S1.bam"), "--algo", algo,
                                             "--given", file("many.vcf.gz"), "--max_alt_alleles", "3",
                                             file(algo + ".vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: " + algo + ": the given record at g1:1328 of " + file("many.vcf.gz") +
                         " is not genotyped: its 4097 alternate alleles would take the given alleles of its region "
                         "past 4096, the most one region assembles\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Warning: " + algo +
                         ": the site at g1:1647 has 10 alternate alleles; the 3 best supported are kept "
                         "(max_alt_alleles)\n"),
              std::string::npos)
        << r.err;
    std::vector<Record> calls = parseCallRecords(commandOutput("bcftools view " + file(algo + ".vcf.gz")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, 1647);
    EXPECT_EQ(std::count(calls[0].alt.begin(), calls[0].alt.end(), ','), 2);
    const std::string deletion = calls[0].ref.substr(0, 1) + calls[0].ref.substr(6);
    if (algo == "Haplotyper") {
      EXPECT_NE(("," + calls[0].alt + ",").find("," + deletion + ","), std::string::npos) << calls[0].alt;
    }
  }
}

TEST_F(HaplotyperRunTest, UnreadableReferenceFailsTheRun) {
  // The file is damaged past its first 3000 bytes: a failed fetch ends
  // the run instead of skipping the window as if it had no bases, and the
  // run leaves no output that could pass for a result.
  commandOutput("(head -c 3000 " + fixture("ref.fa") + " && tail -c +3001 " + fixture("ref.fa") + " | tr -c '\\n' '\\000') > " + file("cut.fa") + " && cp " + fixture("ref.fa.fai") +
                " " + file("cut.fa.fai"));
  struct Case {
    std::vector<std::string> algo;
    std::vector<std::string> outputs;
  };
  const Case cases[] = {
      {{"Haplotyper"}, {"cut.vcf.gz"}},
      {{"Haplotyper", "--emit_mode", "gvcf", "--bam_output", file("cut.bam")}, {"cut.vcf.gz", "cut.bam"}},
      {{"Genotyper"}, {"cut.vcf.gz"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", file("cut.fa"), "-i", fixture("S1.bam"), "--algo"};
    args.insert(args.end(), c.algo.begin(), c.algo.end());
    args.push_back(file("cut.vcf.gz"));
    ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_NE(r.status, 0) << c.algo[0];
    // Whichever window meets the missing bases first reports them.
    EXPECT_NE(r.err.find(c.algo[0] + ": failed to read the reference at g"), std::string::npos) << r.err;
    for (const std::string& out : c.outputs) {
      EXPECT_FALSE(std::filesystem::exists(file(out))) << c.algo[0] << " left " << out;
      EXPECT_FALSE(std::filesystem::exists(file(out) + ".tbi")) << c.algo[0] << " left the index of " << out;
    }
  }
}

TEST_F(HaplotyperRunTest, TruthVariantsOfRealNa12878Slices) {
  NEED_SHARED_TESTDATA();
  std::vector<std::string> args = na12878::chr22Inputs();
  args.insert(args.end(), {"--algo", "Haplotyper", file("tiny.vcf")});
  ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> wrong = na12878::chr22Misses(file("tiny.vcf"));
  EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);

  // All 14 truth variants of the chr20 slice, the insertion too.
  na12878::writeChr20Slice(file("chr20.fa"), file("small.bam"));
  r = runTool(KESTROVA_BINARY, {"-t", "2", "-r", file("chr20.fa"), "-i", file("small.bam"), "--interval",
                                na12878::kChr20Span, "--algo", "Haplotyper", file("chr20.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> called = genotypesBySite(parseCallRecords(readFile(file("chr20.vcf"))), "chr20");
  std::vector<Record> truth = na12878::chr20Truth();
  ASSERT_EQ(truth.size(), 14u);
  for (const Record& t : truth) EXPECT_EQ(called[t.site()], t.gt()) << t.site();
}
