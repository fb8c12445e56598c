// StandardAnnotationsRunTest.cpp: whole runs with the standard annotations:
// the test pileup caller's and the Genotyper's read-based values against
// pysam pileups and scipy, the Genotyper's allele counts against bcftools
// +fill-tags, the gVCF header and raw values that joint calling reads, and the
// read-end distances and other read-level values of the assembling callers
// against pysam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

class StandardAnnotationsRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("annotations_run");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const std::string& name) { return dir_->file(name); }
  // The three samples' reads and the reference, made by the build.
  static std::string fixture(const std::string& name) { return std::string(KESTROVA_CALLS_FIXTURE) + "/" + name; }
  static std::vector<std::string> inputs() {
    return {"-r", fixture("ref.fa"), "-i", fixture("S1.bam"), "-i", fixture("S2.bam"), "-i", fixture("S3.bam")};
  }
  static ToolResult call(std::vector<std::string> algoWords) {
    std::vector<std::string> args = inputs();
    args.insert(args.end(), {"-t", "4", "--algo", "_PileupCaller"});
    args.insert(args.end(), algoWords.begin(), algoWords.end());
    return runTool(KESTROVA_TEST_DRIVER, args);
  }
  static TempDir* dir_;
};

TempDir* StandardAnnotationsRunTest::dir_ = nullptr;

TEST_F(StandardAnnotationsRunTest, ReadBasedValuesMatchPysamPileupsAndScipy) {
  const std::string out = file("annotated.vcf.gz");
  ToolResult r = call({"--annotation", "none,DP,MQ,MQ0,FS,SOR,BaseQRankSum,MQRankSum,ReadPosRankSum,"
                                       "ReadPosEndDist,NBQ,QD,MLEAC,MLEAF,GQ_MEAN,NCC,GC",
                       "--emit_conf", "10", "--call_conf", "20", out});
  ASSERT_EQ(r.status, 0) << r.err;
  CommandResult check = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                   "/algo/annotator/check_site_annotations.py " + out + " " +
                                   fixture("S1.bam") + " " + fixture("S2.bam") + " " + fixture("S3.bam"));
  EXPECT_EQ(check.status, 0) << check.out;
  ASSERT_NE(check.out.find("checked "), std::string::npos) << check.out;
  EXPECT_GT(std::atoi(check.out.substr(check.out.rfind("checked ") + 8).c_str()), 200);
  // bcftools reads every value against the header's definitions.
  std::string q = commandOutput("bcftools query -f '%QD\\t%MLEAC\\t%MLEAF\\t%GQ_MEAN\\t%NCC\\t%GC\\n' " + out);
  EXPECT_EQ(q.find("nan"), std::string::npos);
  EXPECT_EQ(q.find("\t.\t"), std::string::npos) << q.substr(0, 400);
}

TEST_F(StandardAnnotationsRunTest, GvcfCarriesTheRawValuesOfJointCalling) {
  const std::string out = file("raw.g.vcf.gz");
  std::vector<std::string> args{"-r", fixture("ref.fa"), "-i", fixture("S2.bam"), "--algo", "_PileupCaller",
                                "--annotation", "none,DP,MQ,MQ0,FS,SOR,AS_FS,MQRankSum,AS_MQRankSum",
                                "--evidence", "reads", "--emit_mode", "gvcf", "--call_conf", "5",
                                "--emit_conf", "5", out};
  ToolResult r = runTool(KESTROVA_TEST_DRIVER, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header = commandOutput("bcftools view -h " + out);
  for (const char* line : {"##INFO=<ID=RAW_MQ,", "##INFO=<ID=AS_SB_TABLE,", "##INFO=<ID=AS_RAW_MQRankSum,",
                           "##FORMAT=<ID=SB,Number=4,", "##FORMAT=<ID=MIN_DP,", "##INFO=<ID=MQRankSum,"})
    EXPECT_NE(header.find(line), std::string::npos) << line;
  for (const char* line : {"##INFO=<ID=FS,", "##INFO=<ID=MQ,", "##INFO=<ID=AS_FS,", "##INFO=<ID=AS_MQRankSum,"})
    EXPECT_EQ(header.find(line), std::string::npos) << line;
  // Variant records carry the raw values, one table field per allele.
  const std::string rows = commandOutput(
      "bcftools query -f '%ALT\\t%RAW_MQ\\t%AS_SB_TABLE\\t%AS_RAW_MQRankSum[\\t%SB]\\n' " + out);
  int records = 0;
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::string part;
    for (std::istringstream s(line); std::getline(s, part, '\t');) f.push_back(part);
    ASSERT_EQ(f.size(), 5u) << line;
    if (f[0] == "<NON_REF>") continue;  // a reference block
    const long alleles = 1 + std::count(f[0].begin(), f[0].end(), ',') + 1;
    EXPECT_EQ(std::count(f[2].begin(), f[2].end(), '|') + 1, alleles) << line;
    EXPECT_EQ(std::count(f[3].begin(), f[3].end(), '|') + 1, alleles) << line;
    EXPECT_EQ(std::count(f[4].begin(), f[4].end(), ','), 3) << line;
    EXPECT_NE(f[1], ".") << line;
    ++records;
  }
  EXPECT_GT(records, 3);
}

}  // namespace

namespace {

// The Genotyper's fixture: two samples with planted SNPs and indels.
std::string genotyperFixture(const std::string& name) {
  return std::string(KESTROVA_GENOTYPER_FIXTURE) + "/" + name;
}

}  // namespace

TEST(GenotyperAnnotationsRunTest, CallsCarryTheDefaultAnnotationsWithPeerValues) {
  TempDir dir("genotyper_annotations");
  const std::string out = dir.file("calls.vcf.gz");
  ToolResult r = runTool(KESTROVA_BINARY, {"-t", "4", "-r", genotyperFixture("ref.fa"), "-i", genotyperFixture("S1.bam"),
                                           "-i", genotyperFixture("S2.bam"), "--algo", "Genotyper", "--var_type",
                                           "both", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header = commandOutput("bcftools view -h " + out);
  for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                          "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    EXPECT_NE(header.find(std::string("##INFO=<ID=") + key + ","), std::string::npos) << key;

  // Every call has its depth, mapping quality, strand bias and QD; SNPs MQ0.
  const std::string values = commandOutput("bcftools query -f '%REF\\t%ALT\\t%DP\\t%MQ\\t%FS\\t%SOR\\t%QD\\t%MQ0\\n' " + out);
  std::istringstream in(values);
  int snps = 0, indels = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::string part;
    for (std::istringstream s(line); std::getline(s, part, '\t');) f.push_back(part);
    ASSERT_EQ(f.size(), 8u) << line;
    const bool snp = f[0].size() == 1 && f[1].size() == 1;
    (snp ? snps : indels)++;
    for (std::size_t i = 2; i < (snp ? 8u : 7u); ++i) EXPECT_NE(f[i], ".") << line;
  }
  EXPECT_GT(snps, 10);
  EXPECT_GT(indels, 3);

  CommandResult check = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                   "/algo/annotator/check_site_annotations.py " + out + " " +
                                   genotyperFixture("S1.bam") + " " + genotyperFixture("S2.bam"));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_GT(std::atoi(check.out.substr(check.out.rfind("checked ") + 8).c_str()), 150) << check.out;

  // AN, AC and AF recomputed by bcftools from the GT column.
  const std::string query = " | bcftools query -f '%CHROM:%POS\\t%AN\\t%AC\\t%AF\\n'";
  std::istringstream ours(commandOutput("bcftools view " + out + query));
  std::istringstream theirs(commandOutput("bcftools annotate -x INFO/AN,INFO/AC,INFO/AF " + out +
                                          " | bcftools +fill-tags -- -t AN,AC,AF" + query));
  int sites = 0;
  for (std::string a, b; std::getline(ours, a);) {
    ASSERT_TRUE(std::getline(theirs, b));
    // Site, AN and AC as they stand; AF to the three decimals we write.
    EXPECT_EQ(a.substr(0, a.rfind('\t')), b.substr(0, b.rfind('\t')));
    std::istringstream fa(a.substr(a.rfind('\t') + 1)), fb(b.substr(b.rfind('\t') + 1));
    for (std::string x, y; std::getline(fa, x, ',') && std::getline(fb, y, ',');)
      EXPECT_NEAR(std::atof(x.c_str()), std::atof(y.c_str()), 5e-4) << a << " / " << b;
    ++sites;
  }
  EXPECT_GT(sites, 15);
}

// Realignment cuts reads to the region around a site: MPOS still measures the
// reads as sequenced, with their clips and indels outside the region, as pysam
// does on the input BAM; for TNhaplotyper2 and for a caller asked for MPOS.
TEST(MedianMetricsRunTest, EndDistancesAreThoseOfWholeReads) {
  TempDir dir("end_distance");
  const std::string scripts = std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/algo/annotator/";
  std::istringstream site(commandOutput(scripts + "make_end_distance_bams.py " + dir.path()));
  std::string pos, alt;
  site >> pos >> alt;
  std::istringstream oracle(
      commandOutput(scripts + "end_distance_oracle.py " + dir.file("tumor.bam") + " c1 " + pos + " " + alt));
  std::string median, reads;
  oracle >> median >> reads;
  ASSERT_FALSE(reads.empty());
  const std::string out = dir.file("out.vcf.gz");
  const std::vector<std::string> runs[] = {
      {"-i", dir.file("tumor.bam"), "-i", dir.file("normal.bam"), "--algo", "TNhaplotyper2", "--tumor_sample",
       "TUMOR", "--normal_sample", "NORMAL", out},
      {"-i", dir.file("tumor.bam"), "--algo", "Haplotyper", "--annotation", "MPOS", out}};
  for (const std::vector<std::string>& words : runs) {
    SCOPED_TRACE(words[5]);
    std::vector<std::string> args{"-r", dir.file("ref.fa")};
    args.insert(args.end(), words.begin(), words.end());
    ToolResult r = runTool(KESTROVA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The ALT count says the oracle judged the reads the caller did.
    EXPECT_EQ(commandOutput("bcftools query -s TUMOR -i 'POS==" + pos + "' -f '[%AD{1}\\t%MPOS]\\n' " + out),
              reads + "\t" + median + "\n");
  }
}

namespace {

// Four values as written, space-separated ("." when absent), against those of
// the oracle: the same where one is absent, else within rounding.
void expectSameValues(const std::string& got, const std::string& want) {
  std::istringstream g(got), w(want);
  for (int i = 0; i < 4; ++i) {
    std::string a, b;
    g >> a;
    w >> b;
    ASSERT_FALSE(b.empty()) << want;
    if (a == "." || b == ".")
      EXPECT_EQ(a, b) << "value " << i << ": " << got << " against " << want;
    else
      EXPECT_NEAR(std::stod(a), std::stod(b), 0.0015) << "value " << i << ": " << got << " against " << want;
  }
}

}  // namespace

// Realignment cuts reads to the region around a site; the read-position and
// clipping rank sums and the two means still describe the reads as sequenced:
// ALT reads that alone carry a soft clip, sites near a read's end, trimmed
// low-quality tails. pysam measures them on the input over the reads of each
// caller's --bam_output, whose records give the part of each read it kept.
TEST(ReadLevelAnnotationsRunTest, ValuesAreThoseOfWholeReads) {
  TempDir dir("read_level");
  const std::string scripts = std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/algo/annotator/";
  std::istringstream planted(commandOutput(scripts + "make_read_level_bams.py " + dir.path()));
  std::string pos, ref, alt;
  planted >> pos >> ref >> alt;
  ASSERT_FALSE(alt.empty());
  const std::string tumor = dir.file("tumor.bam"), normal = dir.file("normal.bam");
  auto oracle = [&](const std::string& bam, const std::string& callerBam) {
    return commandOutput(scripts + "read_level_oracle.py " + bam + " " + callerBam + " c1 " + pos + " " + ref + " " + alt);
  };
  const std::string query = "bcftools query -i 'POS==" + pos + "' ";
  {
    SCOPED_TRACE("Haplotyper");
    const std::string out = dir.file("hap.vcf.gz"), reads = dir.file("hap.bam");
    ToolResult r = runTool(KESTROVA_BINARY, {"-r", dir.file("ref.fa"), "-i", tumor, "--algo", "Haplotyper",
                                             "--annotation", "ReadPosEndDist,NBQ", "--bam_output", reads, out});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameValues(commandOutput(query + "-f '%ReadPosRankSum %ClippingRankSum %ReadPosEndDist %NBQ\\n' " + out),
                     oracle(tumor, reads));
  }
  {
    SCOPED_TRACE("Somalyx");
    const std::string out = dir.file("som.vcf.gz"), reads = dir.file("som.bam");
    ToolResult r = runTool(KESTROVA_BINARY, {"-r", dir.file("ref.fa"), "-i", tumor, "-i", normal, "--algo", "Somalyx",
                                             "--disable_detector", "sv", "--tumor_sample", "TUMOR", "--normal_sample",
                                             "NORMAL", "--bam_output", reads, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The normal sample has REF reads only: its two means.
    for (const auto& [sample, bam] : {std::pair{"TUMOR", tumor}, std::pair{"NORMAL", normal}}) {
      SCOPED_TRACE(sample);
      expectSameValues(
          commandOutput(query + "-s " + sample +
                        " -f '[%ReadPosRankSumPS %ClippingRankSumPS %ReadPosEndDistPS %NBQPS]\\n' " + out),
          oracle(bam, reads));
    }
  }
}
