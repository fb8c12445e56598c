// VariantCallRunTest.cpp: whole runs of the test pileup caller through the
// driver: exact headers, the same records for any thread count and any
// shards, sharded partial outputs merged into the unsharded output, and the
// genotype and allele-count fields against independent recomputations
// (bcftools +fill-tags, and pysam over the reads).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// A macro that the build must define gives the path. The tests here run this driver for
// _PileupCaller, except that the last one also starts KESTROVA_BINARY for the shipped callers.
const std::string kDriver = KESTROVA_TEST_DRIVER;

// The tests share one temporary directory and build their paths with file(), so an output name
// used in one test must not be reused in another. The usual course is inputs() for the driver
// words, run() for the process, then text() and splitHeader() to compare what was written.
class VariantCallRunTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so file() and dir_ can be used only inside a
  // test, not in static initialisers.
  static void SetUpTestSuite() {
    dir_ = new TempDir("vcalgo_run");
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that a later SetUpTestSuite, as under repeated test runs, starts from no
    // directory.
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return dir_->file(name); }
  // The three samples' reads, the reference and dbSNP, made by the build.
  static std::string fixture(const std::string& name) { return std::string(KESTROVA_CALLS_FIXTURE) + "/" + name; }

  // Runs the driver; the words after "--algo" follow "_PileupCaller".
  static ToolResult run(const std::vector<std::string>& driverWords,
                        const std::vector<std::string>& algoWords) {
    // Order matters: words before --algo (-r, -i, -t, --shard) go to the driver, and those after
    // the caller's name go to the caller, with the output path last.
    std::vector<std::string> args = driverWords;
    args.push_back("--algo");
    args.push_back("_PileupCaller");
    args.insert(args.end(), algoWords.begin(), algoWords.end());
    return runTool(kDriver, args);
  }

  static std::vector<std::string> inputs(bool all) {
    std::vector<std::string> w{"-r", fixture("ref.fa"), "-i", fixture("S1.bam")};
    // The input order fixes the sample columns S1, S2, S3 that the header checks expect. With all
    // false the run has S1 alone, which the gVCF tests use.
    if (all) w.insert(w.end(), {"-i", fixture("S2.bam"), "-i", fixture("S3.bam")});
    return w;
  }

  static std::string text(const std::string& path) {
    // Decompresses to standard output and leaves the file in place, since some tests query the
    // same file again with bcftools.
    return commandOutput("bgzip -dc " + path);
  }

  static void splitHeader(const std::string& all, std::vector<std::string>& header,
                          std::string& records) {
    std::istringstream in(all);
    std::string line;
    // Both results are emptied first, so a caller may pass variables that already hold text.
    header.clear();
    records.clear();
    while (std::getline(in, line)) {
      // The #CHROM line counts as header too. Record lines are joined again with a newline after
      // each, so two record texts compare equal whether or not the input ended in one.
      if (!line.empty() && line[0] == '#')
        header.push_back(line);
      else
        records += line + "\n";
    }
  }

  static TempDir* dir_;
};

TempDir* VariantCallRunTest::dir_ = nullptr;

// Listed by ID (AC, AF, AN), the order in which the header has them, although the test asks for
// AN,AC,AF.
const char* const kCountInfo[] = {
    "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count in genotypes, for each ALT "
    "allele, in the same order as listed\">",
    "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency, for each ALT allele, in the "
    "same order as listed\">",
    "##INFO=<ID=AN,Number=1,Type=Integer,Description=\"Total number of alleles in called "
    "genotypes\">",
};

// These five lines are expected even in runs with the annotation "none", for VCF and gVCF alike,
// in order of ID.
std::vector<std::string> formatLines() {
  return {
      "##FORMAT=<ID=AD,Number=.,Type=Integer,Description=\"Allelic depths for the ref and alt "
      "alleles in the order listed\">",
      "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">",
      "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">",
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
      "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"The phred-scaled genotype likelihoods "
      "rounded to the closest integer\">",
  };
}

// The header of a run, with the date and the command line of its
// command-line entry checked and then cut off.
std::vector<std::string> checkedHeader(const std::vector<std::string>& header,
                                       const std::string& algoWords) {
  std::vector<std::string> out;
  // The date differs from run to run, so only its shape is matched. The group takes what follows
  // "--algo _PileupCaller " up to the closing quote; driver words such as "-t 8" fall under the
  // wildcard before it and are not compared.
  const std::regex commandLine(
      "##KestrovaCommandLine\\._PileupCaller=<ID=_PileupCaller,Version=\"kestrova-genomics-"
      "201808\\.07\",Date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\",CommandLine=\""
      ".*kestrova_testdriver .* --algo _PileupCaller (.*)\">");
  for (const std::string& line : header) {
    std::smatch m;
    if (std::regex_match(line, m, commandLine)) {
      EXPECT_EQ(m[1].str(), algoWords);
      // The placeholder keeps the entry's place in the list, so comparing with the wanted header
      // still checks where the entry stands and how many there are.
      out.push_back("COMMANDLINE");
    } else {
      out.push_back(line);
    }
  }
  return out;
}

TEST_F(VariantCallRunTest, VcfHeaderAndRecordsAreTheSameForAnyThreadsAndShards) {
  const std::string words = "--annotation none,AN,AC,AF -d " + fixture("dbsnp.vcf.gz");
  std::vector<std::string> algo{"--annotation", "none,AN,AC,AF", "-d", fixture("dbsnp.vcf.gz")};
  std::vector<std::string> one = inputs(true), many = inputs(true);
  // Apart from the output name, the two runs differ only in these driver words, so a difference in
  // the records comes from threading or from the division of the work.
  one.insert(one.end(), {"-t", "1"});
  many.insert(many.end(), {"-t", "8", "--traverse_param", "157/31"});
  algo.push_back(file("t1.vcf.gz"));
  ASSERT_EQ(run(one, algo).status, 0);
  // Replaces the output path, which works because it was pushed as the last word.
  algo.back() = file("t8.vcf.gz");
  ToolResult r = run(many, algo);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> h1, h8;
  std::string rec1, rec8;
  splitHeader(text(file("t1.vcf.gz")), h1, rec1);
  splitHeader(text(file("t8.vcf.gz")), h8, rec8);
  EXPECT_EQ(rec1, rec8);
  // Equality alone would also hold for two empty outputs, so a minimum number of records is
  // required, and at least one must carry the DB flag at the end of its INFO, after another key.
  EXPECT_GT(std::count(rec1.begin(), rec1.end(), '\n'), 20);
  EXPECT_NE(rec1.find(";DB\t"), std::string::npos);

  // The order of this list is part of the test: FORMAT, INFO, command line, contigs, reference,
  // and the column line last.
  std::vector<std::string> want{"##fileformat=VCFv4.2"};
  for (const std::string& f : formatLines()) want.push_back(f);
  want.insert(want.end(), {kCountInfo[0], kCountInfo[1], kCountInfo[2]});
  want.push_back("##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP membership\">");
  want.push_back("COMMANDLINE");
  want.push_back("##contig=<ID=c1,length=2400,assembly=unknown>");
  want.push_back("##contig=<ID=c2,length=900,assembly=unknown>");
  want.push_back("##reference=file://" + fixture("ref.fa"));
  want.push_back("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3");
  EXPECT_EQ(checkedHeader(h1, words + " " + file("t1.vcf.gz")), want);
  EXPECT_EQ(checkedHeader(h8, words + " " + file("t8.vcf.gz")), want);

  // The index serves region queries to bcftools.
  std::string viaIndex = commandOutput("bcftools view -H -r c2 " + file("t8.vcf.gz"));
  // The + 1 steps over the newline so that the text starts at the first c2 record and runs to the
  // end, which relies on c2 being the last contig and following a c1 record. Without a match, npos
  // + 1 wraps to 0 and the whole text would be compared.
  std::string c2 = rec1.substr(rec1.find("\nc2\t") + 1);
  EXPECT_SAME_TEXT(viaIndex, c2);
}

TEST_F(VariantCallRunTest, GvcfHeaderAndBlocksAreTheSameForAnyThreadsAndShards) {
  std::vector<std::string> algo{"--annotation", "none", "--emit_mode", "gvcf", file("g1.g.vcf.gz")};
  std::vector<std::string> one = inputs(false), many = inputs(false);
  one.insert(one.end(), {"-t", "1"});
  many.insert(many.end(), {"-t", "8", "--traverse_param", "101/17"});
  ASSERT_EQ(run(one, algo).status, 0);
  algo.back() = file("g8.g.vcf.gz");
  ToolResult r = run(many, algo);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> h1, h8;
  std::string rec1, rec8;
  splitHeader(text(file("g1.g.vcf.gz")), h1, rec1);
  splitHeader(text(file("g8.g.vcf.gz")), h8, rec8);
  EXPECT_EQ(rec1, rec8);
  // Makes sure that the equal outputs really hold reference blocks.
  EXPECT_NE(rec1.find("<NON_REF>\t.\t.\tEND="), std::string::npos);

  std::vector<std::string> want{
      "##fileformat=VCFv4.2",
      "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this "
      "location\">"};
  for (const std::string& f : formatLines()) want.push_back(f);
  want.push_back("##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">");
  want.push_back("COMMANDLINE");
  want.push_back("##contig=<ID=c1,length=2400,assembly=unknown>");
  want.push_back("##contig=<ID=c2,length=900,assembly=unknown>");
  want.push_back("##reference=file://" + fixture("ref.fa"));
  // Each band starts where the one before ended, so lo carries the last bound. The first line is
  // GVCFBlock0-1, then one-value bands up to GVCFBlock59-60, then 60-70, 70-80, 80-90, 90-99, and
  // 99-2147483647 for the open top.
  int lo = 0;
  std::vector<int> bands;
  for (int b = 1; b < 60; ++b) bands.push_back(b);
  for (int b : {60, 70, 80, 90, 99, 2147483647}) bands.push_back(b);
  for (int b : bands) {
    want.push_back("##GVCFBlock" + std::to_string(lo) + "-" + std::to_string(b) + "=minGQ=" +
                   std::to_string(lo) + "(inclusive),maxGQ=" + std::to_string(b) + "(exclusive)");
    lo = b;
  }
  want.push_back("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1");
  // 59 bounds from 1 to 59 plus the six listed ones.
  EXPECT_EQ(bands.size(), 65u);
  EXPECT_EQ(checkedHeader(h1, "--annotation none --emit_mode gvcf " + file("g1.g.vcf.gz")), want);
}

TEST_F(VariantCallRunTest, ShardedRunsMergedEqualTheUnshardedRun) {
  // The cut between 1000 and 1001 lies inside c1, so a gVCF block of the whole run that spans it
  // must come out of the merge in one piece. The shards are in genome order, and the parts are
  // handed to the merge in that same order.
  const std::vector<std::string> shards{"c1:1-1000", "c1:1001-2400", "c2"};
  for (bool gvcf : {false, true}) {
    SCOPED_TRACE(gvcf ? "gvcf" : "vcf");
    const std::string ext = gvcf ? ".g.vcf.gz" : ".vcf.gz";
    std::vector<std::string> algo{"--annotation", "none"};
    if (gvcf) algo.insert(algo.end(), {"--emit_mode", "gvcf"});
    std::vector<std::string> whole = algo;
    whole.push_back(file("whole" + ext));
    // The gVCF pass runs on S1 alone, the VCF pass on all three samples.
    ASSERT_EQ(run(inputs(!gvcf), whole).status, 0);
    // The word right after --merge is the merged output; the partial files are appended behind it
    // in the loop.
    std::vector<std::string> mergeWords{"--merge", file("merged" + ext)};
    for (std::size_t i = 0; i < shards.size(); ++i) {
      std::vector<std::string> d = inputs(!gvcf);
      // The parts are made with other thread and traverse settings than the whole run, so the
      // comparison covers those as well.
      d.insert(d.end(), {"--shard", shards[i], "-t", "3", "--traverse_param", "211/19"});
      std::vector<std::string> a = algo;
      a.push_back(file("part" + std::to_string(i) + ext));
      ToolResult r = run(d, a);
      ASSERT_EQ(r.status, 0) << r.err;
      mergeWords.push_back(a.back());
    }
    // The merge gets neither reference nor reads and has to work from the partial files.
    ToolResult m = run({"-t", "4"}, mergeWords);
    ASSERT_EQ(m.status, 0) << m.err;
    std::vector<std::string> hw, hm;
    std::string rw, rm;
    splitHeader(text(file("whole" + ext)), hw, rw);
    splitHeader(text(file("merged" + ext)), hm, rm);
    EXPECT_EQ(rm, rw);
    // Only the number of header lines is compared, because the two command lines differ in text.
    EXPECT_EQ(hm.size(), hw.size());
    EXPECT_SAME_TEXT(commandOutput("bcftools view -H -r c2 " + file("merged" + ext)),
                     rw.substr(rw.find("\nc2\t") + 1));
  }
}

TEST_F(VariantCallRunTest, SampleGroupsSplitInOneRunOrInTheMergeOfShards) {
  // Each line of the file names an output and then its samples, separated by tabs: S1 and S2 go to
  // gA, S3 goes to gB. The line starting with # is a comment.
  const std::string config = dir_->write(
      "split.txt", "# groups\n" + file("gA.vcf.gz") + "\tS1\tS2\n" + file("gB.vcf.gz") + "\tS3\n");
  ToolResult r = run(inputs(true), {"--annotation", "none", "--split_by_sample", config,
                                    file("sites.vcf.gz")});
  ASSERT_EQ(r.status, 0) << r.err;
  // All three texts must be read now: the merge below uses the same config and writes gA and gB
  // again under the same names.
  const std::string direct[3] = {text(file("sites.vcf.gz")), text(file("gA.vcf.gz")),
                                 text(file("gB.vcf.gz"))};
  // RECID=0 is the whole INFO column and ends the line, so the main output has no FORMAT or sample
  // columns; the genotypes are in the group files.
  EXPECT_NE(direct[0].find("\tRECID=0\n"), std::string::npos);
  EXPECT_NE(direct[1].find("\tFORMAT\tS1\tS2\n"), std::string::npos);
  // Sharded processes write unsplit partial outputs; the merge splits them.
  std::vector<std::string> merge{"--split_by_sample", config, "--merge", file("msites.vcf.gz")};
  for (const char* shard : {"c1", "c2"}) {
    std::vector<std::string> d = inputs(true);
    d.insert(d.end(), {"--shard", shard});
    std::string part = file(std::string("split_") + shard + ".vcf.gz");
    ASSERT_EQ(run(d, {"--annotation", "none", "--split_by_sample", config, part}).status, 0);
    EXPECT_NE(text(part).find("\tFORMAT\tS1\tS2\tS3\n"), std::string::npos);
    merge.push_back(part);
  }
  // The config is given again here, as it is the merge that does the splitting for sharded runs.
  ToolResult m = run({}, merge);
  ASSERT_EQ(m.status, 0) << m.err;
  const std::string merged[3] = {text(file("msites.vcf.gz")), text(file("gA.vcf.gz")),
                                 text(file("gB.vcf.gz"))};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> h1, h2;
    std::string r1, r2;
    splitHeader(direct[i], h1, r1);
    splitHeader(merged[i], h2, r2);
    EXPECT_EQ(r1, r2) << i;
    // Two empty record texts would also be equal.
    EXPECT_FALSE(r1.empty());
  }
}

TEST_F(VariantCallRunTest, GenotypeFieldsMatchTheReadsAndAlleleCountsMatchFillTags) {
  const std::string out = file("fields.vcf.gz");
  // These modes and thresholds have to yield more than 1000 sites, which the checks below require.
  ToolResult r = run(inputs(true), {"--annotation", "none,AN,AC,AF,TGL", "--emit_mode",
                                    "confident", "--emit_conf", "10", "--call_conf", "20", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The script takes the VCF first and then the reads in the order of the sample columns.
  CommandResult check = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                   "/algo/vcalgo/check_genotype_fields.py " + out + " " +
                                   fixture("S1.bam") + " " + fixture("S2.bam") + " " + fixture("S3.bam"));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("checked "), std::string::npos);
  // The 8 is the length of "checked ", so atoi reads the number that follows its last occurrence.
  // It guards against a script that succeeds after comparing little.
  EXPECT_GT(std::atoi(check.out.substr(check.out.rfind("checked ") + 8).c_str()), 1000);

  // AN, AC and AF recomputed by bcftools from the GT column.
  const std::string query = " | bcftools query -f '%CHROM:%POS\\t%AN\\t%AC\\t%AF\\n'";
  std::string ours = commandOutput("bcftools view " + out + query);
  // The caller's own values are removed before fill-tags runs, so the second text cannot simply
  // repeat the first.
  std::string theirs = commandOutput("bcftools annotate -x INFO/AN,INFO/AC,INFO/AF " + out +
                                     " | bcftools +fill-tags -- -t AN,AC,AF" + query);
  std::istringstream a(ours), b(theirs);
  std::string la, lb;
  int lines = 0;
  while (std::getline(a, la)) {
    // Lines are paired by position, so a shorter second text stops the test, and the CHROM:POS
    // comparison below shows any shift between the two.
    ASSERT_TRUE(std::getline(b, lb));
    std::vector<std::string> fa, fb;
    std::string f;
    for (std::istringstream s(la); std::getline(s, f, '\t');) fa.push_back(f);
    for (std::istringstream s(lb); std::getline(s, f, '\t');) fb.push_back(f);
    ASSERT_EQ(fa.size(), 4u);
    EXPECT_EQ(fa[0], fb[0]);
    EXPECT_EQ(fa[1], fb[1]) << la;
    // A "." means that the caller gave no count here, so there is nothing to compare.
    if (fa[2] != ".") { EXPECT_EQ(fa[2], fb[2]) << la; }
    std::istringstream afa(fa[3]), afb(fb[3]);
    // AF has one value per ALT, compared pair by pair. The tolerance absorbs different rounding in
    // print, such as 0.166667 against 0.16666667.
    for (std::string x, y; std::getline(afa, x, ',') && std::getline(afb, y, ',');)
      if (x != ".") { EXPECT_NEAR(std::atof(x.c_str()), std::atof(y.c_str()), 1e-5) << la; }
    ++lines;
  }
  EXPECT_GT(lines, 1000);
}

TEST_F(VariantCallRunTest, AlgorithmSpecificBuilderWinsAndUnknownKeysFail) {
  const std::string out = file("prio.vcf.gz");
  // TPRIO can be built as "specific" or "general"; the checks below want the first in the records
  // and no trace of the second.
  ToolResult r = run(inputs(false), {"--annotation", "none,TPRIO,TGL", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string t = text(out);
  EXPECT_NE(t.find("##INFO=<ID=TPRIO,Number=1,Type=String,"), std::string::npos);
  EXPECT_NE(t.find("##FORMAT=<ID=TGL,Number=G,Type=Float,"), std::string::npos);
  EXPECT_NE(t.find("\tTPRIO=specific\t"), std::string::npos);
  EXPECT_EQ(t.find("TPRIO=general"), std::string::npos);

  // The unknown names stand between known ones, and both must be reported before the run fails, so
  // the check may not stop at the first. The second is reported without its leading "!".
  ToolResult bad = run(inputs(false), {"--annotation", "AC,NOSUCH,!ALSONOT,AF", file("bad.vcf.gz")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("_PileupCaller: unknown annotation NOSUCH\n"), std::string::npos);
  EXPECT_NE(bad.err.find("_PileupCaller: unknown annotation ALSONOT\n"), std::string::npos);
  EXPECT_NE(bad.err.find("_PileupCaller: unknown annotations"), std::string::npos);
}

TEST_F(VariantCallRunTest, ReadLikelihoodEvidenceCountsOnlyReadsThatFavourAnAllele) {
  const std::string pile = file("pile.vcf.gz"), reads = file("reads.vcf.gz");
  ASSERT_EQ(run(inputs(true), {"--annotation", "none", pile}).status, 0);
  ASSERT_EQ(run(inputs(true), {"--annotation", "none", "--evidence", "reads", reads}).status, 0);
  // One line per site with GT, PL and GQ of the samples: the kind of evidence may change the
  // depths but not the genotypes.
  const std::string query = " | bcftools query -f '%CHROM:%POS[\\t%GT:%PL:%GQ]\\n'";
  EXPECT_SAME_TEXT(commandOutput("bcftools view " + pile + query),
                   commandOutput("bcftools view " + reads + query));
  // Without pileup reads DP counts the reads counted in AD; marked reads
  // (mapping quality below 10, bases of no allele) count in neither.
  std::string ad = commandOutput("bcftools query -f '[%AD\\t%DP\\n]' " + reads);
  std::string pileAd = commandOutput("bcftools query -f '[%AD\\n]' " + pile);
  std::istringstream in(ad), pin(pileAd);
  int fewer = 0;
  // Both queries print one line per sample and site, so lines at the same place belong together as
  // long as the two runs have the same records, which the comparison above checks.
  for (std::string line, pl; std::getline(in, line) && std::getline(pin, pl);) {
    std::string adText = line.substr(0, line.find('\t'));
    int dp = std::atoi(line.substr(line.find('\t') + 1).c_str());
    // For a line "5,3" and DP 8, sum is 5 + 3 = 8 and must equal dp. psum is the same sum from the
    // pileup run, which may be larger but not smaller.
    int sum = 0, psum = 0;
    std::istringstream s(adText), ps(pl);
    for (std::string v; std::getline(s, v, ',');) sum += std::atoi(v.c_str());
    for (std::string v; std::getline(ps, v, ',');) psum += std::atoi(v.c_str());
    EXPECT_EQ(sum, dp) << line;
    EXPECT_LE(sum, psum) << line;
    fewer += sum < psum;
  }
  // At least one sample must have lost reads, or the comparison would not show that any read was
  // left out.
  EXPECT_GT(fewer, 0);
}

}  // namespace

// A dbSNP file without an index says what it needs, naming the file.
TEST_F(VariantCallRunTest, DbsnpWithoutAnIndexSaysWhatItNeeds) {
  const std::string plain = file("dbsnp_plain.vcf");
  // A decompressed copy in the temporary directory has no index beside it, unlike the fixture that
  // the first test uses with -d.
  ASSERT_EQ(runCommand("bgzip -dc '" + fixture("dbsnp.vcf.gz") + "' > '" + plain + "'").status, 0);
  ToolResult r = run(inputs(false), {"-d", plain, file("nodb.vcf.gz")});
  // The test caller ends with 255 here, the shipped callers below with 1.
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Error: Failed to load index for " + plain +
                       ": a .tbi or .idx index is needed beside it; compress the file with bgzip and index it "
                       "with tabix\n"),
            std::string::npos)
      << r.err;
  // The shipped callers open it while they are made: a start-up error, with
  // status 1 and nothing written.
  for (const char* algo : {"Haplotyper", "Genotyper"}) {
    SCOPED_TRACE(algo);
    const std::string out = file(std::string(algo) + ".vcf.gz");
    std::vector<std::string> args = inputs(false);
    // The words are put together by hand because run() is bound to the test driver and to
    // _PileupCaller.
    args.insert(args.end(), {"--algo", algo, "-d", plain, out});
    ToolResult shipped = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(shipped.status, 1);
    EXPECT_NE(shipped.err.find("Failed to load index for " + plain), std::string::npos) << shipped.err;
    // Each caller has its own output name, so a file found here could only come from its own run.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}
