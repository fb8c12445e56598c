// GermalyxRunTest.cpp: whole runs of Germalyx through kestrova: the planted
// variants of the Genotyper's fixture, the same records beside the
// Haplotyper in one run, for any threads and shards and for sharded runs
// merged; on a translocation fixture, breakend alleles with SVTYPE and BNDHAP
// as bcftools reads them, the variant types and the chimeric-read filter.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kGenotyperFixture = KESTROVA_GENOTYPER_FIXTURE;

// The body lines of a VCF as bcftools reads it (which fails on a bad file).
std::string body(const std::string& vcf) { return commandOutput("bcftools view -H " + vcf); }

// CHROM:POS:REF:ALT -> GT of every record.
std::map<std::string, std::string> genotypes(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    std::string gt = f.size() > 9 ? f[9].substr(0, f[9].find(':')) : "";
    if (gt == "1/0" || gt == "1|0" || gt == "0|1") gt = "0/1";
    if (gt == "1|1") gt = "1/1";
    out[f.at(0) + ":" + f.at(1) + ":" + f.at(3) + ":" + f.at(4)] = gt;
  }
  return out;
}

class GermalyxRunTest : public ::testing::Test {
 protected:
  // The translocation fixture (make_breakend_fixture.py), made once.
  static void SetUpTestSuite() {
    fixtureDir_ = new TempDir("germalyx_fixture");
    commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                  "/algo/vcall/germalyx/make_breakend_fixture.py " + fixtureDir_->file("bnd"));
  }
  static void TearDownTestSuite() {
    delete fixtureDir_;
    fixtureDir_ = nullptr;
  }
  void SetUp() override { dir_ = std::make_unique<TempDir>("germalyx_run"); }

  static std::string bnd(const std::string& name) { return fixtureDir_->file("bnd/" + name); }
  std::string file(const std::string& name) const { return dir_->file(name); }

  // Runs kestrova on `inputs` (reference, BAM) with the driver words and the
  // algorithm segments, each ending in its output name; fails on a bad status.
  void run(const std::vector<std::string>& inputs, std::vector<std::string> driver,
           const std::vector<std::vector<std::string>>& segments) {
    driver.insert(driver.begin(), {"-r", inputs.at(0), "-i", inputs.at(1)});
    for (const auto& s : segments) {
      driver.push_back("--algo");
      for (std::size_t i = 0; i < s.size(); ++i) driver.push_back(i + 1 == s.size() ? file(s[i]) : s[i]);
    }
    ToolResult r = runTool(KESTROVA_BINARY, driver);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static TempDir* fixtureDir_;
  std::unique_ptr<TempDir> dir_;
};

TempDir* GermalyxRunTest::fixtureDir_ = nullptr;

const std::vector<std::string> kGenotyperInputs{kGenotyperFixture + "/ref.fa", kGenotyperFixture + "/S1.bam"};

}  // namespace

TEST_F(GermalyxRunTest, PlantedVariantsAndTheSameRecordsBesideTheHaplotyper) {
  run(kGenotyperInputs, {"-t", "2"}, {{"Germalyx", "--bam_output", file("g.bam"), "g.vcf.gz"}});
  run(kGenotyperInputs, {"-t", "2"}, {{"Haplotyper", "h.vcf.gz"}});
  // The haplotype BAM comes from the shared engine: haplotypes and reads
  // realigned to them, which samtools reads.
  EXPECT_EQ(runCommand("samtools quickcheck " + file("g.bam")).status, 0);
  EXPECT_GT(std::stoi(commandOutput("samtools view -c " + file("g.bam") + " | tr -d '\\n'")), 0);
  const std::string hapBam = commandOutput("samtools view " + file("g.bam"));
  EXPECT_NE(hapBam.find("HAPLOTYPE\t64\t"), std::string::npos);
  EXPECT_NE(hapBam.find("\tZR:Z:"), std::string::npos);
  // Phasing runs in every emit mode, and the gVCF mode comes from the shared
  // engine too.
  EXPECT_NE(body(file("g.vcf.gz")).find(":PID"), std::string::npos);
  run(kGenotyperInputs, {"-t", "2"}, {{"Germalyx", "--emit_mode", "gvcf", "g.g.vcf.gz"}});
  EXPECT_NE(body(file("g.g.vcf.gz")).find("<NON_REF>"), std::string::npos);
  run(kGenotyperInputs, {"-t", "2"}, {{"Haplotyper", "both_h.vcf.gz"}, {"Germalyx", "both_g.vcf.gz"}});
  EXPECT_SAME_TEXT(body(file("both_g.vcf.gz")), body(file("g.vcf.gz")));
  EXPECT_SAME_TEXT(body(file("both_h.vcf.gz")), body(file("h.vcf.gz")));

  // Every planted SNP and indel of g1 with its genotype, and nothing else there.
  std::map<std::string, std::string> truth = genotypes(readFile(kGenotyperFixture + "/truth.vcf"));
  ASSERT_EQ(truth.size(), 45u);
  std::map<std::string, std::string> g1;
  for (const auto& [site, gt] : genotypes(body(file("g.vcf.gz"))))
    if (site.rfind("g1:", 0) == 0) g1[site] = gt;
  EXPECT_EQ(g1, truth);
}

TEST_F(GermalyxRunTest, SameRecordsForAnyThreadsShardsAndMergedShardedRuns) {
  struct Input {
    std::vector<std::string> files;
    std::vector<std::string> options;
    std::vector<const char*> shards;
  };
  const Input inputs[] = {
      {kGenotyperInputs, {}, {"g1:1-2999", "g1:3000-6000", "g2"}},
      {{bnd("ref.fa"), bnd("S1.bam")}, {"--var_type", "all"}, {"c1:1-1499", "c1:1500-3000", "c2"}},
  };
  int n = 0;
  for (const Input& in : inputs) {
    const std::string stem = "in" + std::to_string(n++);
    SCOPED_TRACE(stem);
    auto segment = [&](const std::string& out) {
      std::vector<std::string> s{"Germalyx"};
      s.insert(s.end(), in.options.begin(), in.options.end());
      s.push_back(out);
      return s;
    };
    run(in.files, {"-t", "1"}, {segment(stem + "_1.vcf.gz")});
    const std::string one = body(file(stem + "_1.vcf.gz"));
    EXPECT_GT(std::count(one.begin(), one.end(), '\n'), 4);
    // Shard and window borders inside active regions and between them.
    for (const char* shards : {"500/50", "1733/211"}) {
      const std::string out = stem + "_8_" + std::string(shards).substr(0, 3) + ".vcf.gz";
      run(in.files, {"-t", "8", "--traverse_param", shards}, {segment(out)});
      EXPECT_SAME_TEXT(body(file(out)), one) << shards;
    }
    std::vector<std::string> merge{"--algo", "Germalyx", "--merge", file(stem + "_merged.vcf.gz")};
    int i = 0;
    for (const char* shard : in.shards) {
      const std::string part = stem + "_part" + std::to_string(i++) + ".vcf.gz";
      run(in.files, {"--shard", shard, "-t", "3"}, {segment(part)});
      merge.push_back(file(part));
    }
    ToolResult m = runTool(KESTROVA_BINARY, merge);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_SAME_TEXT(body(file(stem + "_merged.vcf.gz")), one);
  }
}

TEST_F(GermalyxRunTest, BreakendAllelesAtTheJunctionOfATranslocation) {
  // Haplotype B of the fixture runs from c1 up to 0-based 1499 into c2 from
  // 600 on; c1's next base equals c2's at 600, so the c1 side aligns one base
  // further (to 1500, POS 1501).
  run({bnd("ref.fa"), bnd("S1.bam")}, {"-t", "2"}, {{"Germalyx", "--var_type", "all", "all.vcf.gz"}});
  const std::string c1 = commandOutput("samtools faidx " + bnd("ref.fa") + " c1:1452-1501 | tail -n +2 | tr -d '\\n'");
  const std::string c2 = commandOutput("samtools faidx " + bnd("ref.fa") + " c2:601-700 | tail -n +2 | tr -d '\\n'");
  ASSERT_EQ(c2.size(), 100u);
  // Per ALT allele: breakends carry their haplotype in BNDHAP, other ALTs of
  // their record an empty value.
  std::map<std::string, std::string> bnds;
  std::istringstream q(commandOutput("bcftools query -f '%CHROM:%POS %REF %ALT %INFO/SVTYPE %INFO/BNDHAP\\n' " +
                                     file("all.vcf.gz")));
  const std::regex haplotype("[ACGT]+\\|([0-9]+[MIDS])+");
  for (std::string line; std::getline(q, line);) {
    std::istringstream w(line);
    std::string site, ref, alts, svtype, bndhap;
    w >> site >> ref >> alts >> svtype >> bndhap;
    if (alts.find('.') == std::string::npos) {
      EXPECT_EQ(svtype, ".") << line;
      EXPECT_EQ(bndhap, ".") << line;
      continue;
    }
    EXPECT_EQ(svtype, "BND") << line;
    std::vector<std::string> alt, value;
    std::istringstream a(alts), v(bndhap);
    for (std::string x; std::getline(a, x, ',');) alt.push_back(x);
    for (std::string x; std::getline(v, x, ',');) value.push_back(x);
    if (bndhap.back() == ',') value.push_back("");
    ASSERT_EQ(alt.size(), value.size()) << line;
    for (std::size_t i = 0; i < alt.size(); ++i) {
      if (alt[i].front() != '.' && alt[i].back() != '.') {
        EXPECT_EQ(value[i], "") << line;
        continue;
      }
      EXPECT_TRUE(std::regex_match(value[i], haplotype)) << line;
      bnds[site] = alt[i] + " " + value[i];
    }
  }
  // The junction's two sides, and the adaptor read-through of the short
  // fragments at c1:2401-2480 (kept without --trim_adaptor). The c1 side
  // shares its record with haplotype A's SNP there.
  ASSERT_EQ(bnds.size(), 4u) << testing::PrintToString(bnds);
  EXPECT_EQ(bnds["c1:2480"].substr(0, 22), "TAGATCGGAAGAGCACACGTC.");
  EXPECT_EQ(commandOutput("bcftools query -r c1:1501 -f '%ALT' " + file("all.vcf.gz")).find(','), 51u);
  // After c1: the anchor, then c2's bases from 601 (0-based), then the mark;
  // its haplotype ends in the clipped bases.
  const std::string after = bnds["c1:1501"];
  ASSERT_FALSE(after.empty());
  const std::string alt1 = after.substr(0, after.find(' '));
  EXPECT_EQ(alt1.front(), c1.back());
  EXPECT_EQ(alt1.back(), '.');
  EXPECT_EQ(c2.substr(1, alt1.size() - 2), alt1.substr(1, alt1.size() - 2));
  const std::string hap1 = after.substr(after.find(' ') + 1);
  EXPECT_TRUE(std::regex_match(hap1, std::regex("[ACGT]+\\|[0-9]+M" + std::to_string(alt1.size() - 2) + "S")))
      << hap1;
  // The aligned part of the haplotype ends at the anchor.
  EXPECT_EQ(hap1.substr(hap1.find('|') - 20, 20), c1.substr(30));
  // Before c2 at 600: the mark, then c1's bases up to 1499, then the anchor.
  const std::string before = bnds["c2:601"];
  ASSERT_FALSE(before.empty());
  const std::string alt2 = before.substr(0, before.find(' '));
  EXPECT_EQ(alt2.front(), '.');
  EXPECT_EQ(alt2.back(), c2.front());
  EXPECT_EQ(c1.substr(c1.size() - 1 - (alt2.size() - 2), alt2.size() - 2), alt2.substr(1, alt2.size() - 2));
  const std::string hap2 = before.substr(before.find(' ') + 1);
  EXPECT_TRUE(std::regex_match(hap2, std::regex("[ACGT]+\\|" + std::to_string(alt2.size() - 2) + "S[0-9]+M")))
      << hap2;
  EXPECT_EQ(hap2.substr(0, 20), c2.substr(0, 20));
  // The header declares both keys only when breakends are called.
  const std::string header = commandOutput("bcftools view -h " + file("all.vcf.gz"));
  EXPECT_NE(header.find("##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Aligned part of the breakend "
                        "haplotype\">"),
            std::string::npos);
  run({bnd("ref.fa"), bnd("S1.bam")}, {}, {{"Germalyx", "plain.vcf"}});
  EXPECT_EQ(readFile(file("plain.vcf")).find("BNDHAP"), std::string::npos);
}

TEST_F(GermalyxRunTest, VariantTypesChimericReadsAndSoftClips) {
  // The fixture's variants: SNPs at c1:701 (het) and 1201 (hom), an
  // insertion at c1:1001, a SNP at c1:1501 (het, on the other haplotype than
  // the breakend there), breakends at c1:1501 and c2:601, a SNP at c2:1226
  // (on the translocated copy only), and the adaptor
  // read-through of short fragments at c1:2401 (before) and c1:2480 (after).
  // The breakend before c2:601 rests on reads whose mates lie on c1.
  struct Case {
    std::vector<std::string> options;
    std::set<std::string> sites;
  };
  const Case cases[] = {
      {{}, {"c1:701", "c1:1001", "c1:1201", "c1:1501", "c2:1226"}},
      {{"--var_type", "snp"}, {"c1:701", "c1:1201", "c1:1501", "c2:1226"}},
      {{"--var_type", "INDEL"}, {"c1:1001"}},
      {{"--var_type", "bnd"}, {"c1:1501", "c1:2401", "c1:2480", "c2:601"}},
      {{"--var_type", "bnd", "--filter_chimeric_reads", "1"}, {"c1:1501", "c1:2401", "c1:2480"}},
      // Adaptor trimming cuts the read-through pairs, and keeps only the
      // aligned part of the others (the clipper's rule for unpaired reads too).
      {{"--var_type", "bnd", "--trim_adaptor"}, {"c1:1501"}},
      {{"--var_type", "snp,indel", "--filter_chimeric_reads", "0"},
       {"c1:701", "c1:1001", "c1:1201", "c1:1501", "c2:1226"}},
      // Without their soft-clipped bases the reads show no breakend.
      {{"--var_type", "bnd", "--trim_soft_clip"}, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> segment{"Germalyx"};
    segment.insert(segment.end(), c.options.begin(), c.options.end());
    const std::string out = "types" + std::to_string(i++) + ".vcf";
    segment.push_back(out);
    run({bnd("ref.fa"), bnd("S1.bam")}, {"-t", "2"}, {segment});
    std::set<std::string> sites;
    for (const auto& [site, gt] : genotypes(readFile(file(out)))) sites.insert(site.substr(0, site.find(':', 3)));
    EXPECT_EQ(sites, c.sites);
  }
}

TEST_F(GermalyxRunTest, StrErrorsAfterAHomopolymer) {
  // 40 % of the forward reads over the run of 12 A at c2:1201-1212 read one A
  // too many, so that their bases after it are shifted. From 1 the assembly
  // works on their clips cut before the first error, which changes what is
  // assembled and with it the reads that count at the SNP at c2:1226 behind
  // the run; from 2 genotyping would cut them too, but the SNP lies in the
  // part to be cut, which keeps them whole there.
  std::map<int, std::string> sample;
  for (int trim : {0, 1, 2}) {
    const std::string out = "str" + std::to_string(trim) + ".vcf.gz";
    run({bnd("ref.fa"), bnd("S1.bam")}, {"-t", "2"},
        {{"Germalyx", "--trim_str_errors", std::to_string(trim), out}});
    sample[trim] = commandOutput("bcftools query -r c2:1226 -f '%REF %ALT [%GT %AD]' " + file(out));
    EXPECT_EQ(sample[trim].substr(2, 5), "A 0/1") << trim;
  }
  EXPECT_NE(sample[0], sample[1]);
  EXPECT_EQ(sample[1], sample[2]);
}
