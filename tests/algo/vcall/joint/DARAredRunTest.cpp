// DARAredRunTest.cpp: whole runs of the joint genotyper through kestrova on
// the cohort fixture: genotypes against the truth beside single-sample
// runs, one output for any threads, shards and merged sharded runs, inputs
// from standard input, and the refusals of bad options and bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/ManyAlleles.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_JOINT_FIXTURE;
const std::string kScripts = std::string(KESTROVA_TEST_DATA) + "/algo/vcall/joint/";

std::string fixture(const std::string& name) { return kFixture + "/" + name; }

const std::vector<std::string> kSamples{"S1", "S2", "S3", "S4"};

class DARAredRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<TempDir>("darareded_run"); }

  std::string file(const std::string& name) const { return dir_->file(name); }

  // `driver` options, then the reference and a DARAreded segment with `algo`
  // and the output; the inputs are the four samples unless `algo` names some.
  ToolResult run(std::vector<std::string> driver, std::vector<std::string> algo, const std::string& out) {
    bool named = false;
    for (const std::string& a : algo) named |= a == "-v";
    driver.insert(driver.end(), {"-r", fixture("ref.fa"), "--algo", "DARAreded"});
    driver.insert(driver.end(), algo.begin(), algo.end());
    if (!named)
      for (const std::string& s : kSamples) driver.insert(driver.end(), {"-v", fixture(s + ".g.vcf.gz")});
    driver.push_back(file(out));
    return runTool(KESTROVA_BINARY, driver);
  }

  // A gVCF of one sample with the fixture's meta lines and `extraMeta`,
  // bgzipped and indexed; returns its path.
  std::string writeGvcf(const std::string& sample, const std::string& body, const std::string& extraMeta = "") {
    const std::string meta = commandOutput("zcat " + fixture("S1.g.vcf.gz") + " | grep '^##'");
    writeFile(file(sample + ".g.vcf"),
              meta + extraMeta + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + sample + "\n" + body);
    commandOutput("bgzip -f " + file(sample + ".g.vcf") + " && tabix -p vcf " + file(sample + ".g.vcf.gz"));
    return file(sample + ".g.vcf.gz");
  }

  // The reference base at a 1-based position of j1.
  static std::string base(int pos) {
    const std::string p = std::to_string(pos);
    return commandOutput("samtools faidx " + fixture("ref.fa") + " j1:" + p + "-" + p + " | tail -1").substr(0, 1);
  }

  // The records of a finished run, read by bcftools.
  std::string records(const std::string& out) { return commandOutput("bcftools view -H " + file(out)); }

  std::unique_ptr<TempDir> dir_;
};

}  // namespace

TEST_F(DARAredRunTest, CohortGenotypesAgreeWithTheTruthAtLeastAsWellAsSingleSampleRuns) {
  ToolResult r = run({"-t", "2"}, {}, "joint.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string singles;
  for (const std::string& s : kSamples) {
    ToolResult one = run({}, {"-v", fixture(s + ".g.vcf.gz")}, s + ".vcf.gz");
    ASSERT_EQ(one.status, 0) << one.err;
    singles += " " + file(s + ".vcf.gz");
  }
  const std::vector<std::string> score = splitLines(commandOutput(
      "python3 " + kScripts + "score_joint_calls.py " + fixture("truth.vcf") + " " + file("joint.vcf.gz") + singles));
  ASSERT_EQ(score.size(), kSamples.size() + 2);
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    std::istringstream in(score[i]);
    std::string sample;
    int joint = 0, single = 0, sites = 0;
    in >> sample >> joint >> single >> sites;
    EXPECT_EQ(sample, kSamples[i]);
    EXPECT_GE(joint, single) << score[i];
    EXPECT_GE(joint, sites - 3) << score[i];
  }
  // Every site a single-sample run calls is in the joint output, genotyped
  // in every sample.
  EXPECT_EQ(score[kSamples.size()], "missing 0");
  EXPECT_EQ(score[kSamples.size() + 1], "nocalls 0");

  const std::string text = records("joint.vcf.gz");
  // S1's deletion and S2's SNP start at one position: one site, REF the
  // longer one, S2's ALT extended; S3's SNP inside the deletion has the
  // spanning deletion as "*", carried by S1.
  EXPECT_NE(text.find("j1\t4501\t.\tCGGG\tC,AGGG\t"), std::string::npos);
  const std::size_t star = text.find("j1\t4503\t.\tG\tA,*\t");
  ASSERT_NE(star, std::string::npos);
  const std::string line = text.substr(star, text.find('\n', star) - star);
  EXPECT_NE(line.find("\t0/2:"), std::string::npos) << line;
  EXPECT_NE(line.find("\t1/1:"), std::string::npos) << line;
  // The gVCF-only header lines are gone; bcftools stats reads the output.
  const std::string header = commandOutput("bcftools view -h " + file("joint.vcf.gz"));
  EXPECT_EQ(header.find("GVCFBlock"), std::string::npos);
  EXPECT_EQ(header.find("ID=NON_REF"), std::string::npos);
  EXPECT_EQ(header.find("ID=END"), std::string::npos);
  EXPECT_NE(header.find("\tS1\tS2\tS3\tS4\n"), std::string::npos);
  EXPECT_NE(commandOutput("bcftools stats " + file("joint.vcf.gz")).find("number of SNPs:"), std::string::npos);
}

TEST_F(DARAredRunTest, SameOutputForAnyThreadsShardsAndMergedShardedRuns) {
  for (const char* mode : {"variant", "all"}) {
    SCOPED_TRACE(mode);
    const std::string stem = mode;
    ASSERT_EQ(run({"-t", "1"}, {"--emit_mode", mode}, stem + "1.vcf.gz").status, 0);
    const std::string one = records(stem + "1.vcf.gz");
    EXPECT_GT(splitLines(one).size(), 70u);
    // Shard borders inside S1's deletion (0-based 4500..4503) and a
    // border at every 97th base.
    int k = 0;
    for (const char* shards : {"97/13", "4501/1", "4502/7", "1000/1000"}) {
      const std::string out = stem + "8_" + std::to_string(k++) + ".vcf.gz";
      ToolResult r = run({"-t", "8", "--traverse_param", shards}, {"--emit_mode", mode}, out);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_SAME_TEXT(records(out), one) << shards;
    }
  }

  std::vector<std::string> merge{"--algo", "DARAreded", "--merge", file("merged.vcf.gz")};
  int i = 0;
  for (const char* shard : {"j1:1-4502", "j1:4503-9000", "j2"}) {
    const std::string part = "part" + std::to_string(i++) + ".vcf.gz";
    ToolResult r = run({"--shard", shard, "-t", "3"}, {}, part);
    ASSERT_EQ(r.status, 0) << r.err;
    merge.push_back(file(part));
  }
  ToolResult m = runTool(KESTROVA_BINARY, merge);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_SAME_TEXT(records("merged.vcf.gz"), records("variant1.vcf.gz"));
}

TEST_F(DARAredRunTest, InputsFromStandardInputAreWholeLines) {
  // A path longer than any fixed line buffer, through nested directories.
  std::string dir = file("");
  for (int i = 0; i < 6; ++i) dir += "/" + std::string(200, static_cast<char>('a' + i));
  std::filesystem::create_directories(dir);
  std::string list;
  for (const std::string& s : kSamples) {
    const std::string path = dir + "/" + s + ".g.vcf.gz";
    std::filesystem::create_symlink(fixture(s + ".g.vcf.gz"), path);
    std::filesystem::create_symlink(fixture(s + ".g.vcf.gz.tbi"), path + ".tbi");
    list += path + (s == "S2" ? "\r\n" : "\n");
  }
  ASSERT_GT(dir.size(), 1100u);
  writeFile(file("list.txt"), list);
  // The form with the inputs after the output path, "-" last.
  ToolResult r = runTool(KESTROVA_BINARY,
                         {"-r", fixture("ref.fa"), "--algo", "DARAreded", file("stdin.vcf.gz"), "-"}, {},
                         file("list.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run({}, {}, "direct.vcf.gz").status, 0);
  EXPECT_SAME_TEXT(records("stdin.vcf.gz"), records("direct.vcf.gz"));
}

TEST_F(DARAredRunTest, BadOptionsAndInputsAreRefused) {
  const std::string s1 = fixture("S1.g.vcf.gz");
  struct Case {
    std::vector<std::string> driver, algo;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, {"--no_such"}, "DARAreded: unknown option"},
      {{}, {"--emit_mode", "gvcf"}, "DARAreded: unknown emit mode gvcf"},
      {{}, {"--genotype_model", "other"}, "DARAreded: unknown genotype model other"},
      {{}, {"--max_alt_alleles", "-1"}, "DARAreded: invalid max_alt_alleles -1"},
      {{}, {"-v", fixture("no_nonref.g.vcf.gz")}, "is not a gvcf file"},
      {{}, {"-v", fixture("no_end.g.vcf.gz")}, "is not a gvcf file"},
      {{}, {"-v", fixture("no_blocks.g.vcf.gz")}, "is not a gvcf file"},
      {{"-t", "4"}, {"-v", s1, "-v", fixture("no_end.g.vcf.gz")}, "DARAreded: Failed to open some input vcf files"},
      {{}, {"-v", fixture("missing.g.vcf.gz")}, "DARAreded: Failed to open some input vcf files"},
      {{}, {"-v", s1, "-v", fixture("dup.g.vcf.gz")}, "DARAreded: sample name S1 in " + s1 + " is a duplicate"},
      {{}, {"-v", s1, "-v", fixture("dup.g.vcf.gz")}, "DARAreded: Duplicate sample names"},
      // A PL list that does not fit the record's alleles names the file,
      // the position and the sample, for any threads.
      {{"-t", "1"}, {"--emit_mode", "all", "-v", fixture("bad_pl.g.vcf.gz")},
       "DARAreded: " + fixture("bad_pl.g.vcf.gz") + ": j1:101: sample S1: 2 PL values where 3 are needed"},
      {{"-t", "4"}, {"--emit_mode", "all", "-v", s1, "-v", fixture("bad_pl.g.vcf.gz"), "--uniquify_samples"},
       "DARAreded: " + fixture("bad_pl.g.vcf.gz") + ": j1:101: sample S1:1: 2 PL values"},
  };
  int i = 0;
  for (const Case& c : cases) {
    ToolResult r = run(c.driver, c.algo, "bad" + std::to_string(i++) + ".vcf.gz");
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Backtrace"), std::string::npos) << r.err;
  }

  // Runs without a reference: the merge mode's own checks.
  ToolResult noParts = runTool(KESTROVA_BINARY, {"--algo", "DARAreded", "--merge", file("m.vcf.gz")});
  EXPECT_NE(noParts.err.find("DARAreded: no partial files for merge"), std::string::npos) << noParts.err;
  ToolResult withRef = runTool(KESTROVA_BINARY, {"-r", fixture("ref.fa"), "--algo", "DARAreded", "--merge",
                                                 file("m.vcf.gz"), file("p.vcf.gz")});
  EXPECT_NE(withRef.err.find("DARAreded: --merge must not have input reference or bam files"), std::string::npos)
      << withRef.err;
  ToolResult noRef = runTool(KESTROVA_BINARY, {"--algo", "DARAreded", "-v", s1, file("m.vcf.gz")});
  EXPECT_NE(noRef.err.find("DARAreded: Missing reference"), std::string::npos) << noRef.err;

  // With --uniquify_samples the second S1 becomes S1:1; a path given twice
  // is warned about once and read twice.
  ToolResult u = run({}, {"--uniquify_samples", "-v", s1, "-v", s1}, "uniq.vcf.gz");
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_NE(u.err.find("Warning: DARAreded: input file " + s1 + " specified more than once\n"), std::string::npos);
  EXPECT_EQ(commandOutput("bcftools query -l " + file("uniq.vcf.gz")), "S1\nS1:1\n");
}

TEST_F(DARAredRunTest, MaxAltAllelesKeepsTheBestSupportedAlleles) {
  ASSERT_EQ(run({}, {}, "all.vcf.gz").status, 0);
  ASSERT_EQ(run({}, {"--max_alt_alleles", "0"}, "never.vcf.gz").status, 0);
  ToolResult pruned = run({"-t", "4"}, {"--max_alt_alleles", "1"}, "one.vcf.gz");
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  // The run names each site it cut, once.
  const std::string cut =
      "Warning: DARAreded: the site at j1:4501 has 2 alternate alleles; the 1 best supported are kept "
      "(max_alt_alleles)\n";
  EXPECT_NE(pruned.err.find(cut), std::string::npos) << pruned.err;
  EXPECT_EQ(pruned.err.find(cut), pruned.err.rfind(cut));
  // 0 never prunes: the same as the default of 100.
  EXPECT_SAME_TEXT(records("never.vcf.gz"), records("all.vcf.gz"));
  auto altsOf = [&](const std::string& out) {
    return commandOutput("bcftools query -f '%CHROM:%POS %ALT\\n' " + file(out));
  };
  const std::string all = altsOf("all.vcf.gz"), one = altsOf("one.vcf.gz");
  EXPECT_NE(all.find("j1:4501 C,AGGG\n"), std::string::npos) << all;
  EXPECT_NE(all.find("j1:4503 A,*\n"), std::string::npos) << all;
  EXPECT_GE(std::count(all.begin(), all.end(), ','), 5);
  EXPECT_EQ(std::count(one.begin(), one.end(), ','), 0) << one;
  // S1's deletion is better supported than S2's SNP; S3's hom SNP than the
  // spanning deletion.
  EXPECT_NE(one.find("j1:4501 C\n"), std::string::npos) << one;
  EXPECT_NE(one.find("j1:4503 A\n"), std::string::npos) << one;
}

TEST_F(DARAredRunTest, SiteOfAMillionInputAllelesIsCutOrRefusedByName) {
  // Eight inputs of 120,000 distinct ALTs each (no PL) at j1:3001: looking
  // each one up among the site's alleles by a scan made the site cost its
  // alleles squared. Pruned, the 100 best are kept; unpruned, the site has
  // far more genotypes than a million and is refused.
  const std::size_t perInput = 120000, inputs = 8;
  const std::string ref = base(3001);
  const std::vector<std::string> alts = manyAlts(ref, perInput * inputs);
  std::vector<std::string> algo;
  for (std::size_t i = 0; i < inputs; ++i) {
    const std::vector<std::string> own(alts.begin() + static_cast<long>(i * perInput),
                                       alts.begin() + static_cast<long>((i + 1) * perInput));
    std::string line = givenLine("j1", 3001, ref, own);
    line.replace(line.size() - 1, 1, "\tGT:DP\t./.:5\n");
    algo.insert(algo.end(), {"-v", writeGvcf("M" + std::to_string(i), line)});
  }
  ToolResult pruned = run({}, algo, "pruned.vcf.gz");
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_NE(pruned.err.find("Warning: DARAreded: the site at j1:3001 has 960000 alternate alleles; the 100 best "
                            "supported are kept (max_alt_alleles)\n"),
            std::string::npos)
      << pruned.err;
  algo.insert(algo.begin(), {"--max_alt_alleles", "0"});
  ToolResult all = run({}, algo, "unpruned.vcf.gz");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.err.find("Warning: DARAreded: the site at j1:3001 is not genotyped: its 960000 alternate alleles are "
                         "more than 1412, the most whose genotypes at ploidy 2 stay within a million "
                         "(max_alt_alleles 0 keeps them all)\n"),
            std::string::npos)
      << all.err;
  EXPECT_EQ(records("unpruned.vcf.gz"), "");
}

TEST_F(DARAredRunTest, BreakendHaplotypesFollowTheirAllelesThroughPruning) {
  // Two samples with single-breakend alleles at j1:201 that do not merge
  // (their haplotype sequences differ at the anchored end); the shorter
  // one, placed second, is the better supported.
  const std::string meta =
      "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Breakend haplotype\">\n"
      "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n";
  const std::string r = base(201);
  const std::string x(30, 'A'), y = std::string(29, 'A') + "C";
  auto write = [&](const std::string& sample, const std::string& alt, const std::string& hap, const std::string& pl) {
    const std::string body =
        "j1\t1\t.\t" + base(1) + "\t<NON_REF>\t.\t.\tEND=200\tGT:DP:GQ:MIN_DP:PL\t0/0:12:30:10:0,30,300\n"
        "j1\t201\t.\t" + r + "\t" + alt + ",<NON_REF>\t50\t.\tDP=12" +
        (hap.empty() ? std::string() : ";BNDHAP=" + hap + "|30M,") + "\tGT:AD:DP:GQ:PL\t0/1:6,6,0:12:60:" + pl +
        "\n"
        "j1\t202\t.\t" + base(202) + "\t<NON_REF>\t.\t.\tEND=9000\tGT:DP:GQ:MIN_DP:PL\t0/0:12:30:10:0,30,300\n";
    return writeGvcf(sample, body, meta);
  };
  const std::string a = write("A", r + "CC.", x, "400,0,600,500,700,900");
  const std::string b = write("B", r + ".", y, "900,0,2000,1200,2300,3500");
  auto siteOf = [&](const std::string& out) {
    return commandOutput("bcftools query -i 'POS=201' -f '%ALT %BNDHAP\\n' " + file(out));
  };
  ASSERT_EQ(run({}, {"-v", a, "-v", b}, "both.vcf.gz").status, 0);
  EXPECT_EQ(siteOf("both.vcf.gz"), r + "CC.," + r + ". " + x + "|30M," + y + "|30M\n");
  ASSERT_EQ(run({}, {"--max_alt_alleles", "1", "-v", a, "-v", b}, "pruned.vcf.gz").status, 0);
  EXPECT_EQ(siteOf("pruned.vcf.gz"), r + ". " + y + "|30M\n");
  // A breakend allele without a BNDHAP value finds no place at the site
  // and plays no part, however well supported.
  const std::string c = write("C", r + "GG.", "", "900,0,2000,1200,2300,3500");
  ASSERT_EQ(run({}, {"-v", a, "-v", b, "-v", c}, "unplaced.vcf.gz").status, 0);
  EXPECT_EQ(siteOf("unplaced.vcf.gz"), r + "CC.," + r + ". " + x + "|30M," + y + "|30M\n");
}

TEST_F(DARAredRunTest, SitesAgreeWithBcftoolsMergeAndCall) {
  ASSERT_EQ(run({}, {}, "joint.vcf.gz").status, 0);
  std::string inputs;
  for (const std::string& s : kSamples) inputs += " " + fixture(s + ".g.vcf.gz");
  // j1:960 is left out: bcftools call, given the same merged input, calls it
  // (QUAL 18, PLs partly missing) in about one run of thirty.
  const std::string peer = commandOutput("bcftools merge -g " + fixture("ref.fa") + inputs + " | python3 " + kScripts +
                                         "gvcf_add_qs.py | bcftools call -mv 2>/dev/null | "
                                         "bcftools query -f '%CHROM:%POS\\n' | uniq | grep -vx j1:960");
  const std::string ours = commandOutput("bcftools query -f '%CHROM:%POS\\n' " + file("joint.vcf.gz"));
  // The positions agree; the alleles differ where bcftools writes the two
  // REFs at j1:4501 as two records, omits the spanning deletion "*" at
  // j1:4503, and keeps j1:2012's weakly supported second ALT, which our
  // quality model drops.
  EXPECT_GT(splitLines(ours).size(), 70u);
  EXPECT_SAME_TEXT(peer, ours);
}

TEST_F(DARAredRunTest, UnreadableReferenceAndTooFewFilesFailTheRun) {
  // A reference whose bases past the first 5000 bytes are damaged: only a fetch
  // there meets it.
  std::filesystem::create_directory(file("short"));
  std::string damaged = readFile(fixture("ref.fa"));
  for (std::size_t i = 5000; i < damaged.size(); ++i)
    if (damaged[i] != '\n') damaged[i] = '\0';
  writeFile(file("short/ref.fa"), damaged);
  std::filesystem::copy_file(fixture("ref.fa.fai"), file("short/ref.fa.fai"));
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", file("short/ref.fa"), "--algo", "DARAreded", "-v",
                                           fixture("S1.g.vcf.gz"), file("short.vcf.gz")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("DARAreded: failed to read the reference bases of j"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(file("short.vcf.gz")));  // nothing that passes for a result

  // 12 inputs on 8 threads need more than 60 descriptors: a low soft limit
  // is raised, a low hard limit is reported.
  std::string command = std::string(KESTROVA_BINARY) + " -t 8 -r " + fixture("ref.fa") +
                        " --algo DARAreded --uniquify_samples";
  for (int i = 0; i < 12; ++i) command += " -v " + fixture("S1.g.vcf.gz");
  const CommandResult soft = runCommand("ulimit -Sn 60; " + command + " " + file("soft.vcf.gz") + " 2>&1");
  EXPECT_EQ(soft.status, 0) << soft.out;
  EXPECT_EQ(commandOutput("bcftools query -l " + file("soft.vcf.gz") + " | wc -l"), "12\n");
  const CommandResult hard = runCommand("ulimit -n 60; " + command + " " + file("hard.vcf.gz") + " 2>&1");
  EXPECT_NE(hard.status, 0);
  EXPECT_NE(hard.out.find("DARAreded: 12 input files on 8 threads need 300 open files, but the limit is 60"),
            std::string::npos)
      << hard.out;
}

TEST_F(DARAredRunTest, PloidiesComeFromEachInputsFirstGenotype) {
  // A haploid sample, and a triploid one whose FORMAT has GT second.
  const std::string b1 = base(1), b201 = base(201), b202 = base(202);
  const std::string alt = b201 == "A" ? "C" : "A";
  const std::string h = writeGvcf(
      "H", "j1\t1\t.\t" + b1 + "\t<NON_REF>\t.\t.\tEND=200\tGT:DP:GQ:MIN_DP:PL\t0:12:30:10:0,300\n"
           "j1\t201\t.\t" + b201 + "\t" + alt + ",<NON_REF>\t300\t.\tDP=12\tGT:AD:DP:GQ:PL\t1:0,12,0:12:99:300,0,400\n"
           "j1\t202\t.\t" + b202 + "\t<NON_REF>\t.\t.\tEND=9000\tGT:DP:GQ:MIN_DP:PL\t0:12:30:10:0,300\n");
  const std::string t = writeGvcf(
      "T", "j1\t1\t.\t" + b1 + "\t<NON_REF>\t.\t.\tEND=200\tGQ:GT:DP:MIN_DP:PL\t30:0/0/0:12:10:0,30,60,90\n"
           "j1\t201\t.\t" + b201 + "\t" + alt + ",<NON_REF>\t200\t.\tDP=12\tGQ:GT:AD:DP:PL\t"
           "99:0/0/1:8,4,0:12:200,0,100,400,300,500,600,700,800,900\n"
           "j1\t202\t.\t" + b202 + "\t<NON_REF>\t.\t.\tEND=9000\tGQ:GT:DP:MIN_DP:PL\t30:0/0/0:12:10:0,30,60,90\n");
  ASSERT_EQ(run({"-t", "3"}, {"-v", h, "-v", t, "-v", fixture("S1.g.vcf.gz")}, "ploidy.vcf.gz").status, 0);
  EXPECT_EQ(commandOutput("bcftools query -i 'POS=201' -f '%REF %ALT[ %GT]\\n' " + file("ploidy.vcf.gz")),
            b201 + " " + alt + " 1 0/0/1 0/0\n");
}

TEST_F(DARAredRunTest, ManyInputsReportTheirProgress) {
  for (int n : {100, 101}) {
    std::vector<std::string> algo{"--uniquify_samples"};
    for (int i = 0; i < n; ++i) algo.insert(algo.end(), {"-v", fixture("S1.g.vcf.gz")});
    ToolResult r = run({"-t", "3"}, algo, "many.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const bool shown = r.err.find("Preparing input files\nMerging input headers\nInput files ready\n") != std::string::npos;
    EXPECT_EQ(shown, n > 100) << n;
    EXPECT_EQ(r.err.find("Preparing input files") != std::string::npos, n > 100) << n;
    // Samples in input order: S1, then S1:1 and on.
    const std::vector<std::string> names = splitLines(commandOutput("bcftools query -l " + file("many.vcf.gz")));
    ASSERT_EQ(names.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(names[0], "S1");
    EXPECT_EQ(names[1], "S1:1");
    EXPECT_EQ(names[static_cast<std::size_t>(n) - 1], "S1:" + std::to_string(n - 1));
  }
}

TEST_F(DARAredRunTest, ThirdPartyGvcfsOpenMergeAndMatchTheirExpectedGenotypes) {
  NEED_SHARED_TESTDATA();
  const std::string dir =
      sharedTestData("gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/GenotypeGVCFs/");
  // The b37 reference is missing: its contig 20 stands in as N bases (the
  // records carry their own REF), long enough for these files' records,
  // and copies of the files declare only that contig.
  const int length = 1300000;
  std::string fasta = ">20\n";
  for (int i = 0; i < length; i += 60) fasta += std::string(static_cast<std::size_t>(std::min(60, length - i)), 'N') + "\n";
  writeFile(file("ref20.fa"), fasta);
  commandOutput("samtools faidx " + file("ref20.fa"));
  auto copy = [&](const std::string& name) {
    const std::string out = file(name + ".gz").substr(0, file(name + ".gz").size() - 3);
    commandOutput("(grep '^##' " + dir + name + " | grep -v '^##contig'; echo '##contig=<ID=20,length=" +
                  std::to_string(length) + ">'; grep -v '^##' " + dir + name + ") > " + out + " && bgzip -f " + out +
                  " && tabix -p vcf " + out + ".gz");
    return out + ".gz";
  };
  auto genotypes = [](const std::string& vcf) {
    return commandOutput("bcftools query -f '%CHROM:%POS %REF %ALT[ %GT]\\n' " + vcf + " 2>/dev/null");
  };
  // Spanning and leading deletions, an MNP, haploid samples: the same sites
  // and genotypes as the expected outputs beside them.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"gvcfExample1.vcf", "gvcfExample1.gatk3.7_30_ga4f720357.expected.vcf"},
      {"spanningDel.combined.g.vcf", "spanningDel.combined.gatk3.7_30_ga4f720357.expected.vcf"},
      {"spanningDel.delOnly.g.vcf", "spanningDel.delOnly.gatk3.7_30_ga4f720357.expected.vcf"},
      {"leadingDeletion.g.vcf", "leadingDeletionExpected.vcf"},
      {"mnp.input.g.vcf", "mnp.expected.vcf"},
      {"ad-bug-input.vcf", "ad-bug-gatk3.7_30_ga4f720357-output.vcf"},
  };
  std::vector<std::string> all{"--uniquify_samples"};
  int i = 0;
  for (const auto& [input, expected] : cases) {
    const std::string path = copy(input);
    all.insert(all.end(), {"-v", path});
    const std::string out = "gatk" + std::to_string(i++) + ".vcf.gz";
    ToolResult r = runTool(KESTROVA_BINARY, {"-r", file("ref20.fa"), "--algo", "DARAreded", "-v", path, file(out)});
    ASSERT_EQ(r.status, 0) << input << r.err;
    EXPECT_SAME_TEXT(genotypes(file(out)), genotypes(dir + expected)) << input;
  }
  // All of them and a 24-sample file together: one header, the samples of
  // every input in input order (repeated names made unique).
  all.insert(all.end(), {"-v", copy("multiSamples.g.vcf")});
  all.insert(all.begin(), {"-t", "4", "-r", file("ref20.fa"), "--algo", "DARAreded"});
  all.push_back(file("gatk_all.vcf.gz"));
  ToolResult r = runTool(KESTROVA_BINARY, all);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> names = splitLines(commandOutput("bcftools query -l " + file("gatk_all.vcf.gz")));
  ASSERT_EQ(names.size(), 1u + 2 + 3 + 2 + 1 + 1 + 24);
  EXPECT_EQ(names[0], "NA1");
  EXPECT_EQ(names[1], "NA1:1");
  EXPECT_EQ(names[9], "C3");
  EXPECT_EQ(names[10], "Sample1");
  EXPECT_GT(splitLines(commandOutput("bcftools view -H " + file("gatk_all.vcf.gz"))).size(), 10u);
}

TEST_F(DARAredRunTest, HelpWordsAndInputOrder) {
  ToolResult help = runTool(KESTROVA_BINARY, {"--help", "algo", "DARAreded"});
  EXPECT_NE(help.err.find("Usage for DARAreded:\n"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("output.vcf[.gz] input.g.vcf[.gz] ...\n"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("--max_alt_alleles"), std::string::npos) << help.err;
  for (const char* hidden : {"uniquify_samples", "snp_heterozygosity", "split_by_sample", "--merge"})
    EXPECT_EQ(help.err.find(hidden), std::string::npos) << hidden;

  // -v inputs first, then those after the output path; option words in any
  // case.
  const std::vector<std::string> args{"-r", fixture("ref.fa"), "--algo", "DARAreded", "--emit_mode", "ALL",
                                      "--genotype_model", "Multinomial", "-v", fixture("S3.g.vcf.gz"),
                                      "-v", fixture("S1.g.vcf.gz"), file("order.vcf.gz"), fixture("S2.g.vcf.gz")};
  ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(commandOutput("bcftools query -l " + file("order.vcf.gz")), "S3\nS1\nS2\n");
}
