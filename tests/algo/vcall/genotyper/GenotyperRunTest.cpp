// GenotyperRunTest.cpp: whole runs of the Genotyper through kestrova: the
// planted variants of the fixture and its hand-placed indel cases, SNP
// likelihoods against a recomputation from the reads, the same records for
// any threads, shards and sharded runs merged, the emit modes, given
// alleles, and the truth SNVs of real NA12878 slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "algo/vcall/CallRecords.h"
#include "algo/vcall/ManyAlleles.h"
#include "algo/vcall/Na12878Slices.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;
const std::string kScripts = std::string(KESTROVA_TEST_DATA) + "/algo/vcall/genotyper/";

std::string fixture(const std::string& name) { return kFixture + "/" + name; }

using Record = CallRecord;

// The reference bases [start, end) (0-based) of a contig of the fixture.
std::string refBases(const std::string& contig, long start, long end) {
  return fastaBases(fixture("ref.fa"), contig, start, end);
}

class GenotyperRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<TempDir>("genotyper_run"); }

  std::string file(const std::string& name) const { return dir_->file(name); }

  // Runs kestrova with the fixture's reference and S1 (unless `driver` names
  // inputs) and one Genotyper segment; returns the output's records, which
  // bcftools must read (a sharded run's partial output is not read).
  std::vector<Record> call(std::vector<std::string> driver, std::vector<std::string> algo,
                           const std::string& out) {
    const bool partial = std::find(driver.begin(), driver.end(), "--shard") != driver.end();
    if (std::find(driver.begin(), driver.end(), "-i") == driver.end())
      driver.insert(driver.end(), {"-i", fixture("S1.bam")});
    driver.insert(driver.begin(), {"-r", fixture("ref.fa")});
    driver.push_back("--algo");
    driver.push_back("Genotyper");
    driver.insert(driver.end(), algo.begin(), algo.end());
    driver.push_back(file(out));
    ToolResult r = runTool(KESTROVA_BINARY, driver);
    EXPECT_EQ(r.status, 0) << r.err;
    if (partial) return {};
    return parseCallRecords(commandOutput("bcftools view " + file(out)));
  }

  std::unique_ptr<TempDir> dir_;
};

}  // namespace

TEST_F(GenotyperRunTest, PlantedVariantsAndIndelRulesOfHandPlacedReads) {
  std::vector<Record> calls =
      call({"-t", "2"}, {"--var_type", "both", "-d", fixture("dbsnp.vcf.gz")}, "both.vcf.gz");

  // Every planted SNP and indel of g1, with its genotype, and nothing else
  // (nothing either at the IUPAC base R, whose reads all read C).
  std::map<std::string, std::string> truth;
  for (const Record& t : parseCallRecords(readFile(fixture("truth.vcf"))))
    truth[t.site()] = t.gt() == "1|1" ? "1/1" : "0/1";
  EXPECT_EQ(truth.size(), 45u);
  EXPECT_EQ(genotypesBySite(calls, "g1"), truth);
  // Each of them carries its dbSNP identifier and the DB flag.
  const std::string ids = commandOutput("bcftools query -f '%CHROM %ID %INFO/DB\\n' " + file("both.vcf.gz"));
  std::istringstream idLines(ids);
  int withId = 0;
  for (std::string chrom, id, db; idLines >> chrom >> id >> db;) {
    if (chrom != "g1") continue;
    EXPECT_EQ(id.rfind("rs", 0), 0u) << id;
    EXPECT_EQ(db, "1") << id;
    ++withId;
  }
  EXPECT_EQ(withId, 45);

  // g2: the discovery rules (see the fixture script's CASES).
  auto b = [](long p, long n = 1) { return refBases("g2", p, p + n); };
  const std::string del = b(1500) + b(1502, 20), ins = b(1500) + "TTA" + b(1501, 20);
  const std::string twoAlts = del < ins ? b(1500) + "," + b(1500) + "TTA" + b(1501)
                                        : b(1500) + "TTA" + b(1501) + "," + b(1500);
  const std::map<std::string, std::string> g2{
      // 6 of 10 reads delete two bases after 300: REF from the anchor, ALT the anchor.
      {"g2:301:" + b(300, 3) + ":" + b(300), "0/1"},
      // 3 reads of ACG and 2 ending inside it after AC: 5 for ACG.
      {"g2:1101:" + b(1100) + ":" + b(1100) + "ACG", "0/1"},
      // The insertion right after a deletion is no candidate; the deletion is.
      {"g2:1301:" + b(1300, 3) + ":" + b(1300), "0/1"},
      // A deletion and an insertion at one anchor: ALTs in haplotype order.
      {"g2:1501:" + b(1500, 2) + ":" + twoAlts, "1/2"},
      // 1 deleting read of 20 lets the SNP at 1700 be genotyped, 1 of 19 at 1800 not.
      {"g2:1701:" + b(1700) + ":" + (b(1700) == "A" ? "C" : "A"), "0/1"},
  };
  EXPECT_EQ(genotypesBySite(calls, "g2"), g2);

  // Without --var_type only SNPs are called; with indel only indels.
  std::map<std::string, std::string> truthSnps, truthIndels;
  for (const Record& t : parseCallRecords(readFile(fixture("truth.vcf"))))
    (t.ref.size() == 1 && t.alt.size() == 1 ? truthSnps : truthIndels)[t.site()] = truth[t.site()];
  EXPECT_EQ(genotypesBySite(call({"-t", "2"}, {}, "snp.vcf.gz"), "g1"), truthSnps);
  EXPECT_EQ(genotypesBySite(call({"-t", "2"}, {"--var_type", "INDEL"}, "indel.vcf.gz"), "g1"), truthIndels);
}

TEST_F(GenotyperRunTest, SnpLikelihoodsMatchTheReads) {
  // A given ALT at every position makes each position a record with PL,
  // reference calls included; the check recomputes them from the reads
  // (base and mapping qualities, overlapping mates, adaptor ends).
  std::string given = "##fileformat=VCFv4.2\n##contig=<ID=g1,length=6000>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  const std::string bases = refBases("g1", 100, 5900);
  const std::string next = "CGTA";
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const std::size_t k = std::string("ACGT").find(bases[i]);
    if (k == std::string::npos) continue;
    given += "g1\t" + std::to_string(101 + i) + "\t.\t" + bases[i] + "\t" + next[k] + "\t.\t.\t.\n";
  }
  dir_->write("every.vcf", given);
  commandOutput("bgzip " + file("every.vcf") + " && tabix -p vcf " + file("every.vcf.gz"));
  call({"-t", "3"}, {"--given", file("every.vcf.gz"), "--emit_mode", "all"}, "every_out.vcf.gz");
  call({"-t", "3"}, {}, "called.vcf.gz");
  for (const char* out : {"every_out.vcf.gz", "called.vcf.gz"}) {
    CommandResult check = runCommand(std::string(KESTROVA_PYTHON) + " " + kScripts +
                                     "check_snp_likelihoods.py " + file(out) + " " +
                                     fixture("S1.bam") + " " + fixture("ref.fa"));
    EXPECT_EQ(check.status, 0) << out << "\n" << check.out;
    const int checked = std::atoi(check.out.substr(check.out.rfind("checked ") + 8).c_str());
    EXPECT_GT(checked, std::string(out) == "every_out.vcf.gz" ? 5000 : 25) << out;
  }
}

TEST_F(GenotyperRunTest, SameRecordsForAnyThreadsShardsAndMergedShardedRuns) {
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "given" : "discovery");
    std::vector<std::string> algo{"--var_type", "both"};
    if (given) algo.insert(algo.end(), {"--given", fixture("given.vcf.gz"), "--emit_mode", "all"});
    const std::string stem = given ? "given" : "found";
    std::vector<Record> one = call({"-t", "1"}, algo, stem + "1.vcf.gz");
    const std::string oneText = commandOutput("bcftools view -H " + file(stem + "1.vcf.gz"));
    EXPECT_GT(one.size(), given ? 8u : 40u);
    for (const char* shards : {"500/50", "1733/211"}) {
      const std::string out = stem + "8_" + std::string(shards).substr(0, 3) + ".vcf.gz";
      call({"-t", "8", "--traverse_param", shards}, algo, out);
      EXPECT_SAME_TEXT(commandOutput("bcftools view -H " + file(out)), oneText) << shards;
    }
  }

  // Partial outputs of sharded runs, merged by a run without reads, equal
  // the whole run.
  std::vector<std::string> merge{"--algo", "Genotyper", "--merge", file("merged.vcf.gz")};
  int i = 0;
  for (const char* shard : {"g1:1-2999", "g1:3000-6000", "g2"}) {
    const std::string part = "part" + std::to_string(i++) + ".vcf.gz";
    call({"--shard", shard, "-t", "3"}, {"--var_type", "both"}, part);
    merge.push_back(file(part));
  }
  ToolResult m = runTool(KESTROVA_BINARY, merge);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_SAME_TEXT(commandOutput("bcftools view -H " + file("merged.vcf.gz")),
                   commandOutput("bcftools view -H " + file("found1.vcf.gz")));
}

TEST_F(GenotyperRunTest, EmitModes) {
  // No read reaches g2 past 1870: in mode all every position still gets a
  // record (REF only, no quality); in mode variant none.
  std::vector<Record> bare = call({"--interval", "g2:1951-1990"}, {"--emit_mode", "all"}, "bare.vcf.gz");
  ASSERT_EQ(bare.size(), 40u);
  for (std::size_t i = 0; i < bare.size(); ++i) {
    EXPECT_EQ(bare[i].pos, 1951 + static_cast<long>(i));
    EXPECT_EQ(bare[i].alt, ".");
    EXPECT_EQ(bare[i].qual, ".");
    EXPECT_EQ(bare[i].gt(), "./.");
  }
  EXPECT_TRUE(call({"--interval", "g2:1951-1990"}, {}, "none.vcf.gz").empty());

  // The IUPAC base R at 4501 gets no SNP step, so no record even in mode all.
  std::vector<Record> around = call({"--interval", "g1:4495-4505"}, {"--emit_mode", "all"}, "iupac.vcf.gz");
  std::vector<long> positions;
  for (const Record& r : around) positions.push_back(r.pos);
  EXPECT_EQ(positions, (std::vector<long>{4495, 4496, 4497, 4498, 4499, 4500, 4502, 4503, 4504, 4505}));

  // Mode confident: a reference call at each confident position, and the
  // variants of mode variant (the 1-in-19 deletion site 1801 is left out of
  // the SNP step here, but genotyped in mode all).
  std::vector<Record> variants = call({"--interval", "g1:1000-1400"}, {}, "v.vcf.gz");
  std::vector<Record> confident = call({"--interval", "g1:1000-1400"}, {"--emit_mode", "confident"}, "c.vcf.gz");
  std::vector<Record> all = call({"--interval", "g1:1000-1400"}, {"--emit_mode", "all"}, "a.vcf.gz");
  EXPECT_EQ(all.size(), 401u);
  EXPECT_GT(confident.size(), 380u);
  EXPECT_LE(confident.size(), all.size());
  std::size_t refCalls = 0;
  std::vector<std::string> confidentVariants, variantSites;
  for (const Record& r : confident) {
    if (r.alt == ".") {
      ++refCalls;
      EXPECT_EQ(r.gt(), "0/0") << r.pos;
      EXPECT_NE(r.qual, ".");
    } else {
      confidentVariants.push_back(r.site() + r.gt());
    }
  }
  for (const Record& r : variants) variantSites.push_back(r.site() + r.gt());
  EXPECT_EQ(confidentVariants, variantSites);
  EXPECT_FALSE(variantSites.empty());
  EXPECT_EQ(refCalls + variantSites.size(), confident.size());

  std::vector<Record> gap = call({"--interval", "g2:1801"}, {"--emit_mode", "all"}, "gap.vcf.gz");
  ASSERT_EQ(gap.size(), 1u);
  EXPECT_NE(gap[0].qual, ".");
  EXPECT_TRUE(call({"--interval", "g2:1801"}, {"--emit_mode", "confident"}, "gap2.vcf.gz").empty());
}

TEST_F(GenotyperRunTest, GivenAllelesCallExactlyTheGivenSites) {
  const std::string given = fixture("given.vcf.gz");
  std::vector<Record> all = call({}, {"--var_type", "both", "--given", given, "--emit_mode", "all"}, "all.vcf.gz");
  // The fixture's given records (make_genotyper_fixture.py, GIVEN), each
  // at most once: a LowQual record is ignored, a second record at a position
  // too, a record of only N or "*" ALTs is a site without ALT, REF=xCG
  // ALT=yCG is the SNP x>y at POS, REF=xy ALT=xz the SNP y>z after POS, a
  // lower-case ALT is upper-cased.
  std::set<std::string> want, seen;
  for (const Record& g : parseCallRecords(commandOutput("bcftools view " + given))) {
    if (g.filter != "." && g.filter != "PASS") continue;
    std::string ref = g.ref, alt = g.alt;
    std::transform(alt.begin(), alt.end(), alt.begin(), ::toupper);
    while (ref.size() > 1 && alt.size() > 1 && ref.back() == alt.back()) {
      ref.pop_back();
      alt.pop_back();
    }
    long pos = g.pos;
    while (ref.size() > 1 && alt.size() > 1 && ref[0] == alt[0]) {
      ref.erase(0, 1);
      alt.erase(0, 1);
      ++pos;
    }
    if (alt == "N" || alt == "*") alt = ".";
    const std::string at = g.chrom + ":" + std::to_string(pos);
    const bool snp = ref.size() == 1 && alt.size() == 1;
    if (!seen.insert(at + (snp ? ":snp" : ":other")).second) continue;
    // g2:1931 holds a given SNP and a given deletion where no read reaches:
    // only the SNP's bare record is written.
    if (at == "g2:1931" && !snp) continue;
    want.insert(at + ":" + ref + ":" + alt);
  }
  std::set<std::string> got;
  for (const Record& r : all) got.insert(r.chrom + ":" + std::to_string(r.pos) + ":" + r.ref + ":" + r.alt);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 10u);
  for (const Record& r : all) {
    if (r.chrom == "g2" || r.alt == ".") {
      EXPECT_EQ(r.qual, ".") << r.site();
    }
  }

  // Mode variant: the planted ones among them, with their genotypes.
  std::vector<Record> called = call({}, {"--var_type", "both", "--given", given}, "variant.vcf.gz");
  std::map<std::string, std::string> truth;
  for (const Record& t : parseCallRecords(readFile(fixture("truth.vcf"))))
    truth[t.site()] = t.gt() == "1|1" ? "1/1" : "0/1";
  ASSERT_EQ(called.size(), 3u);
  for (const Record& r : called) {
    ASSERT_EQ(truth.count(r.site()), 1u) << r.site();
    EXPECT_EQ(r.gt(), truth[r.site()]) << r.site();
  }
}

TEST_F(GenotyperRunTest, GivenRecordsOfAsManyAltsAsTheRunAffords) {
  // The planted CTCTCT>C of g1:1647 among as many ALTs as a record may have
  // (written whatever its quality), and one ALT more at g1:1328, left out by
  // name: at ploidy 2 and 3 the
  // record's genotypes stay within a million, at ploidy 1 (a thousand times
  // fewer genotypes) its ALTs within the haplotypes one site scores reads
  // against.
  struct Case {
    int ploidy;
    std::size_t most;
    std::string why;
  };
  const std::string kept = refBases("g1", 1646, 1687), cut = refBases("g1", 1327, 1368);
  for (const Case& c : {Case{2, 1412, "the most whose genotypes at ploidy 2 stay within a million"},
                        Case{3, 179, "the most whose genotypes at ploidy 3 stay within a million"},
                        Case{1, 4096, "the most one site scores reads against"}}) {
    SCOPED_TRACE("ploidy " + std::to_string(c.ploidy));
    const std::string stem = "many" + std::to_string(c.ploidy);
    dir_->write(stem + ".vcf", "##fileformat=VCFv4.2\n##contig=<ID=g1,length=6000>\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                                   givenLine("g1", 1328, cut, manyAlts(cut, c.most + 1)) +
                                   givenLine("g1", 1647, kept, manyAlts(kept, c.most)));
    commandOutput("bgzip " + file(stem + ".vcf") + " && tabix -p vcf " + file(stem + ".vcf.gz"));
    ToolResult r = runTool(KESTROVA_BINARY, {"-r", fixture("ref.fa"), "-i", fixture("S1.bam"), "--algo", "Genotyper",
                                             "--var_type", "indel", "--ploidy", std::to_string(c.ploidy), "--given",
                                             file(stem + ".vcf.gz"), "--emit_mode", "all", file(stem + "_out.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: Genotyper: the given record at g1:1328 of " + file(stem + ".vcf.gz") +
                         " is not genotyped: its " + std::to_string(c.most + 1) + " alternate alleles are more than " +
                         std::to_string(c.most) + ", " + c.why + "\n"),
              std::string::npos)
        << r.err;
    std::vector<Record> calls = parseCallRecords(commandOutput("bcftools view " + file(stem + "_out.vcf.gz")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, 1647);
    EXPECT_EQ(calls[0].ref, kept);
    EXPECT_EQ(static_cast<std::size_t>(std::count(calls[0].alt.begin(), calls[0].alt.end(), ',')) + 1, c.most);
    // The planted deletion of five bases is the fifth ALT.
    if (c.ploidy == 2) {
      EXPECT_EQ(calls[0].gt(), "0/5");
    }
  }
}

TEST_F(GenotyperRunTest, TruthSnvsOfRealNa12878Slices) {
  NEED_SHARED_TESTDATA();
  std::vector<std::string> args = na12878::chr22Inputs();
  args.insert(args.end(), {"--algo", "Genotyper", "--var_type", "both", file("tiny.vcf")});
  ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> missing = na12878::chr22Misses(file("tiny.vcf"));
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);

  na12878::writeChr20Slice(file("chr20.fa"), file("small.bam"));
  r = runTool(KESTROVA_BINARY, {"-r", file("chr20.fa"), "-i", file("small.bam"), "--interval", na12878::kChr20Span,
                                "--algo", "Genotyper", "--var_type", "both", file("chr20.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> called = genotypesBySite(parseCallRecords(readFile(file("chr20.vcf"))), "chr20");
  std::vector<Record> truth = na12878::chr20Truth();
  int snvs = 0;
  for (const Record& t : truth) {
    if (t.ref.size() != 1 || t.alt.size() != 1) continue;
    ++snvs;
    EXPECT_EQ(called[t.site()], t.gt()) << t.site();
  }
  EXPECT_EQ(snvs, 13);
}
