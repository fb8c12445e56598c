// ApplyVarCalRunTest.cpp: ApplyVarCal through kestrova: the same VQSLOD and
// FILTER as a bcftools annotate and filter pipeline (cutoff mode) and as the
// tranche file's thresholds (sensitivity mode), SNP and INDEL models in one
// run, a valid VCF with every record once and unchanged but for INFO and
// FILTER, the same output for any thread count and for joined shards, the
// record-level rules on a hand-made file, calls sharing a position scored
// each as the recalibration file says, and the option errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/varcal/ApplyVarCal.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return std::string(KESTROVA_VARCAL_FIXTURE) + "/" + name; }

ToolResult kestrova(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-r", fixture("ref.fa")};
  all.insert(all.end(), args.begin(), args.end());
  return runTool(KESTROVA_BINARY, all);
}

// Trains the SNP and INDEL models on the fixture once for all tests.
class ApplyVarCalRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("applyvarcal");
    const std::string resource = "truth,known=true,training=true,truth=true,prior=15";
    std::vector<std::string> snp = {"-t", "4", "--algo", "VarCal", "-v", fixture("calls.vcf.gz"), "--resource",
                                    fixture("truth.vcf.gz"), "--resource_param", resource, "--max_mq", "60",
                                    "--tranches_file", dir_->file("snp.tranches")};
    for (const char* a : {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"}) snp.insert(snp.end(), {"--annotation", a});
    snp.push_back(dir_->file("snp.recal.vcf.gz"));
    ToolResult r = kestrova(snp);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> indel = {"-t", "4", "--algo", "VarCal", "-v", fixture("calls.vcf.gz"), "--resource",
                                      fixture("truth.vcf.gz"), "--resource_param", resource, "--var_type", "INDEL",
                                      "--max_gaussians", "4", "--tranches_file", dir_->file("indel.tranches")};
    for (const char* a : {"QD", "FS", "SOR", "ReadPosRankSum"}) indel.insert(indel.end(), {"--annotation", a});
    indel.push_back(dir_->file("indel.recal.vcf.gz"));
    r = kestrova(indel);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string file(const std::string& name) { return dir_->file(name); }

  // ApplyVarCal with the SNP model's single options and `extra`.
  static ToolResult applySnp(const std::string& out, const std::vector<std::string>& extra,
                             const std::vector<std::string>& driver = {}) {
    std::vector<std::string> args = driver;
    for (const std::string& w : {std::string("--algo"), std::string("ApplyVarCal"), std::string("-v"),
                                 fixture("calls.vcf.gz"), std::string("--recal"), file("snp.recal.vcf.gz"),
                                 std::string("--tranches_file"), file("snp.tranches")})
      args.push_back(w);
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    return kestrova(args);
  }

  static TempDir* dir_;
};

TempDir* ApplyVarCalRunTest::dir_ = nullptr;

std::vector<std::string> query(const std::string& format, const std::string& path) {
  return splitLines(commandOutput("bcftools query -f '" + format + "' " + path));
}

const char* const kColumns = "%CHROM\\t%POS\\t%ID\\t%REF\\t%ALT\\t%QUAL\\n";
const char* const kScores = "%CHROM\\t%POS\\t%INFO/VQSLOD\\t%INFO/culprit\\t%FILTER\\n";

// The kept tranches' thresholds applied to a VQSLOD, as the tranche file gives them.
std::string oracleFilter(const std::string& tranches, double sensitivity, double lod) {
  std::vector<std::pair<double, std::pair<double, std::string>>> kept;  // level, (minVQSLod, name)
  for (const std::string& line : splitLines(readFile(tranches))) {
    if (line[0] == '#' || line[0] == 't') continue;
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, ',');) f.push_back(c);
    if (std::stod(f[0]) >= sensitivity) kept.push_back({std::stod(f[0]), {std::stod(f[5]), f[6]}});
  }
  std::sort(kept.rbegin(), kept.rend());
  if (lod >= kept.back().second.first) return "PASS";
  for (std::size_t i = kept.size() - 1; i-- > 0;)
    if (lod >= kept[i].second.first) return kept[i].second.second;
  return kept.front().second.second + "+";
}

}  // namespace

TEST_F(ApplyVarCalRunTest, CutoffModeAgreesWithBcftoolsPipeline) {
  TempDir dir;
  const std::string out = dir.file("out.vcf.gz");
  ToolResult r = applySnp(out, {}, {"-t", "4"});
  ASSERT_EQ(r.status, 0) << r.err;

  commandOutput("bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\t%INFO/VQSLOD\\t%INFO/culprit\\n' " +
                file("snp.recal.vcf.gz") + " | bgzip > " + dir.file("ann.tab.gz") + " && tabix -s1 -b2 -e3 " +
                dir.file("ann.tab.gz"));
  dir.write("hdr.txt",
            "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"VQSLOD\">\n"
            "##INFO=<ID=culprit,Number=1,Type=String,Description=\"culprit\">\n");
  const std::string peer = dir.file("peer.vcf.gz");
  commandOutput("bcftools annotate -a " + dir.file("ann.tab.gz") + " -c CHROM,FROM,TO,VQSLOD,culprit -h " +
                dir.file("hdr.txt") + " " + fixture("calls.vcf.gz") +
                " | bcftools filter -m+ -s LOW_VQSLOD -e 'INFO/VQSLOD<0' -Oz -o " + peer);
  const std::vector<std::string> ours = query(kScores, out), theirs = query(kScores, peer);
  ASSERT_EQ(ours.size(), theirs.size());
  int scored = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // A record without a score keeps its FILTER: "." where bcftools writes PASS.
    std::string peerLine = theirs[i];
    if (peerLine.find("\t.\t.\tPASS") != std::string::npos && ours[i].find("\t.\t.\t.") != std::string::npos)
      peerLine.replace(peerLine.size() - 4, 4, ".");
    EXPECT_EQ(ours[i], peerLine);
    scored += ours[i].find("\t.\t.\t") == std::string::npos;
  }
  EXPECT_GT(scored, 2000);

  // A valid VCF holding every input record once, in order, columns unchanged.
  ToolResult view = runTool("/usr/bin/bcftools", {"view", "-Ov", "-o", "/dev/null", out});
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.err, "");
  EXPECT_EQ(runCommand("bcftools norm --check-ref e -f " + fixture("ref.fa") + " -Ou -o /dev/null " + out +
                       " 2>/dev/null").status,
            0);
  EXPECT_EQ(runCommand("vcf-validator " + out + " >" + dir.file("validator.txt") + " 2>&1").status, 0)
      << readFile(dir.file("validator.txt"));
  EXPECT_EQ(query(kColumns, out), query(kColumns, fixture("calls.vcf.gz")));
  EXPECT_EQ(query("%CHROM\\t%POS\\t%INFO/QD\\t%INFO/MQ\\t%INFO/DP\\n", out),
            query("%CHROM\\t%POS\\t%INFO/QD\\t%INFO/MQ\\t%INFO/DP\\n", fixture("calls.vcf.gz")));
  EXPECT_TRUE(fs::exists(out + ".tbi"));
}

TEST_F(ApplyVarCalRunTest, SensitivityModeFollowsTheTranches) {
  // 99.5 lies between two tranches (99 and 99.9); 90 and 100 are tranches.
  for (const char* level : {"99.5", "90", "100", "99.9"}) {
    SCOPED_TRACE(level);
    TempDir dir;
    const std::string out = dir.file("out.vcf.gz");
    ToolResult r = applySnp(out, {"--sensitivity", level}, {"-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    int checked = 0;
    // VQSLOD as written: bcftools would print it to six digits.
    for (const std::string& line : splitLines(commandOutput(
             "zcat " + out + " | grep -v '^#' | awk -F'\\t' '{ v = \".\"; if (match($8, /VQSLOD=[^;]*/)) "
             "v = substr($8, RSTART + 7, RLENGTH - 7); print v \"\\t\" $7 }'"))) {
      const std::size_t tab = line.find('\t');
      if (line.compare(0, tab, ".") == 0) continue;
      EXPECT_EQ(line.substr(tab + 1), oracleFilter(file("snp.tranches"), std::stod(level), std::stod(line)))
          << line;
      ++checked;
    }
    EXPECT_GT(checked, 2000);
  }
}

TEST_F(ApplyVarCalRunTest, BothModelsInOneRunAndThreadCountsAgree) {
  TempDir dir;
  auto run = [&](const std::string& out, const std::vector<std::string>& driver) {
    std::vector<std::string> args = driver;
    for (const std::string& w :
         {std::string("--algo"), std::string("ApplyVarCal"), std::string("-v"), fixture("calls.vcf.gz"),
          std::string("--vqsr_model"),
          "var_type=SNP,recal=" + file("snp.recal.vcf.gz") + ",tranches_file=" + file("snp.tranches") +
              ",sensitivity=99.0",
          std::string("--vqsr_model"),
          "var_type=INDEL,recal=" + file("indel.recal.vcf.gz") + ",tranches_file=" + file("indel.tranches") +
              ",sensitivity=99.0",
          out})
      args.push_back(w);
    return kestrova(args);
  };
  ToolResult r = run(dir.file("t1.vcf.gz"), {"-t", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run(dir.file("t8.vcf.gz"), {"-t", "8", "--traverse_param", "30000/5000"}).status, 0);
  auto body = [](const std::string& path) {
    std::string text;
    for (const std::string& line : splitLines(commandOutput("zcat " + path)))
      if (line.find("KestrovaCommandLine.ApplyVarCal") == std::string::npos) text += line + "\n";
    return text;
  };
  EXPECT_SAME_TEXT(body(dir.file("t8.vcf.gz")), body(dir.file("t1.vcf.gz")));
  // Indels and SNPs both scored; the multi-allelic indel site too.
  const std::string out = dir.file("t1.vcf.gz");
  EXPECT_NE(commandOutput("bcftools view -H -v indels -i 'INFO/VQSLOD!=\".\"' " + out + " | wc -l"), "0\n");
  EXPECT_NE(commandOutput("bcftools view -H -v snps -i 'INFO/VQSLOD!=\".\"' " + out + " | wc -l"), "0\n");
  const std::string header = commandOutput("bcftools view -h " + out);
  EXPECT_NE(header.find("##FILTER=<ID=VQSRTrancheINDEL99.90to100.00+,"), std::string::npos);
  EXPECT_NE(header.find("##FILTER=<ID=VQSRTrancheSNP99.00to99.90,"), std::string::npos);
  EXPECT_NE(header.find("##INFO=<ID=VQSLOD,"), std::string::npos);
  EXPECT_NE(header.find("##KestrovaCommandLine.VarCal="), std::string::npos);
  // The command lines follow the input's own command line.
  EXPECT_LT(header.find("##HaplotyperCommandLine"), header.find("##KestrovaCommandLine.VarCal"));

  // Shard pieces joined give the single run's records.
  std::vector<std::string> pieces;
  for (const char* shard : {"chr1:1-100000", "chr1:100001-240000", "chr2"}) {
    const std::string piece = dir.file(std::string("piece") + std::to_string(pieces.size()) + ".vcf.gz");
    r = run(piece, {"-t", "2", "--shard", shard});
    ASSERT_EQ(r.status, 0) << r.err;
    pieces.push_back(piece);
  }
  std::string concat = "bcftools concat -Oz -o " + dir.file("joined.vcf.gz");
  for (const std::string& p : pieces) concat += " " + p;
  commandOutput(concat);
  const char* all = "%CHROM\\t%POS\\t%REF\\t%ALT\\t%FILTER\\t%INFO\\n";
  EXPECT_EQ(query(all, dir.file("joined.vcf.gz")), query(all, out));
}

// Calls that share a position (split multi-allelic calls, a SNP beside an
// insertion, <DEL> calls with an INFO END beside a SNP) each take their own
// record's score, a line given twice is scored once, and infinite annotation
// values train as missing ones: check_recal_scores.py matches every output
// record with the recalibration file on its own.
TEST(ApplyVarCalSharedPositionTest, RecordsAtOnePositionTakeTheirOwnScore) {
  TempDir dir;
  std::vector<std::string> train = {"-t", "4", "--algo", "VarCal", "-v", fixture("shared.vcf.gz"), "--resource",
                                    fixture("shared_truth.vcf.gz"), "--resource_param",
                                    "truth,known=true,training=true,truth=true,prior=15", "--var_type", "BOTH",
                                    "--max_mq", "60", "--tranches_file", dir.file("t.tranches")};
  for (const char* a : {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"}) train.insert(train.end(), {"--annotation", a});
  train.push_back(dir.file("recal.vcf.gz"));
  ToolResult r = kestrova(train);
  ASSERT_EQ(r.status, 0) << r.err;
  struct Mode {
    const char* option;
    const char* value;
    const char* check;  // the mode as the check reads it
    const char* threads;
  };
  for (const Mode& m : {Mode{"--vqslod_cutoff", "0", "cutoff 0", "1"}, Mode{"--sensitivity", "99", "sensitivity 99", "4"},
                        Mode{"--sensitivity", "90", "sensitivity 90", "8"}}) {
    SCOPED_TRACE(m.check);
    const std::string out = dir.file("out.vcf.gz");
    r = kestrova({"-t", m.threads, "--algo", "ApplyVarCal", "-v", fixture("shared.vcf.gz"), "--recal",
                  dir.file("recal.vcf.gz"), "--tranches_file", dir.file("t.tranches"), "--var_type", "BOTH", m.option,
                  m.value, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const CommandResult check =
        runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/algo/varcal/check_recal_scores.py " +
                   fixture("shared.vcf.gz") + " " + dir.file("recal.vcf.gz") + " " + out + " " +
                   dir.file("t.tranches") + " " + m.check);
    EXPECT_EQ(check.status, 0) << check.out;
    // Every call scored, those at shared positions included.
    EXPECT_NE(check.out.find("scored 3873 (91 at a shared position), faults 0"), std::string::npos) << check.out;
  }
  // A check that shares no matching rule with the code: the split SNPs at one
  // position mix true calls (QD about 20) with false ones (QD about 4, and
  // every other annotation as bad). The model ranks every true one of a
  // position above every false one there, so the written VQSLOD must too;
  // scores handed to the wrong record of a position (by VarCal's writing, by
  // ApplyVarCal's reading, or by both alike) reverse the order.
  struct Call {
    double qd, lod;
    std::string text;
  };
  std::map<std::string, std::vector<Call>> snpsAt;
  std::istringstream rows(commandOutput("bcftools query -i 'strlen(REF)=1 && strlen(ALT)=1' -f "
                                        "'%CHROM:%POS\\t%QD\\t%VQSLOD\\t%ALT\\n' " + dir.file("out.vcf.gz")));
  for (std::string place, qd, lod, alt; rows >> place >> qd >> lod >> alt;)
    if (lod != ".")
      snpsAt[place].push_back({std::strtod(qd.c_str(), nullptr), std::strtod(lod.c_str(), nullptr),
                               place + " " + alt + " QD " + qd + " VQSLOD " + lod});
  int pairs = 0;
  for (const auto& [place, calls] : snpsAt)
    for (const Call& high : calls)
      for (const Call& low : calls)
        if (high.qd >= 14 && low.qd <= 8) {
          ++pairs;
          EXPECT_GT(high.lod, low.lod) << high.text << " ranks at or below " << low.text;
        }
  EXPECT_GE(pairs, 15);
}

// The rules of one record, on a hand-made input and recalibration file.
TEST(ApplyVarCalRecordTest, RecordRules) {
  TempDir dir;
  const std::string head =
      "##fileformat=VCFv4.2\n##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
      "##FILTER=<ID=PASS,Description=\"old pass\">\n##contig=<ID=chr1,length=240000>\n"
      "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"old\">\n";
  const std::string input = head +
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                            "chr1\t100\t.\tA\tG\t50\t.\t.\n"
                            "chr1\t200\t.\tC\tT\t50\tLowQual\tQD=1\n"
                            "chr1\t300\t.\tG\tA\t50\tLowQual\tQD=1\n"
                            "chr1\t400\t.\tT\tT\t50\t.\tQD=1;AC=2\n"
                            "chr1\t500\trs5\tA\tG\t50\t.\tVQSLOD=9;culprit=FS;POSITIVE_TRAIN_SITE;QD=3\n"
                            "chr1\t600\t.\tA\tG\t50\t.\tQD=2;END=600\n"
                            "chr1\t700\t.\tA\tG\t50\t.\tQD=2\n"
                            "chr1\t800\t.\tA\tG\t50\t.\tQD=2;AC=\n"
                            "chr1\t900\t.\tA\tG,C\t50\tPASS\tQD=2\n"
                            "chr1\t1000\t.\tA\t<DEL>\t50\t.\tQD=2;END=1300\n"
                            "chr1\t1000\t.\tA\tG\t50\t.\tQD=2\n"
                            "chr1\t1000\t.\tA\tC\t50\t.\tQD=2\n"
                            "chr1\t1000\t.\tA\tC\t50\t.\tQD=2\n"
                            "chr1\t1000\t.\tA\tT\t50\t.\tQD=2\n"
                            "chr1\t1100\t.\tA\tC\t50\t.\tQD=2\n"
                            "chr1\t1100\t.\tA\t<DEL>\t50\t.\tQD=2;END=1400\n"
                            "chr1\t1100\t.\tA\tG\t50\t.\tQD=2\n";
  const std::string recal =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=240000>\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
      "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"new\">\n"
      "##INFO=<ID=culprit,Number=1,Type=String,Description=\"culprit\">\n"
      "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"neg\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "chr1\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;VQSLOD=2.0000;culprit=QD\n"
      "chr1\t200\t.\tN\t<VQSR>\t.\t.\tEND=200;VQSLOD=3.0000;culprit=QD\n"
      "chr1\t300\t.\tN\t<VQSR>\t.\t.\tEND=300;VQSLOD=-1.0000;culprit=MQ\n"
      "chr1\t500\t.\tN\t<VQSR>\t.\t.\tEND=501;VQSLOD=7.0000;culprit=SOR\n"
      "chr1\t500\t.\tN\t<VQSR>\t.\t.\tEND=500;NEGATIVE_TRAIN_SITE;VQSLOD=-3.0000;culprit=MQ\n"
      "chr1\t600\t.\tN\t<VQSR>\t.\t.\tEND=600;VQSLOD=1.0000;culprit=FS\n"
      "chr1\t800\t.\tN\t<VQSR>\t.\t.\tEND=800;VQSLOD=5.0000;culprit=QD\n"
      "chr1\t900\t.\tN\t<VQSR>\t.\t.\tEND=900;VQSLOD=-5.0000;culprit=QD\n"
      // As earlier versions wrote them: END is the end of REF for all.
      "chr1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1000;VQSLOD=4.0000;culprit=QD\n"
      "chr1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1000;VQSLOD=-4.0000;culprit=QD\n"
      "chr1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1000;VQSLOD=6.0000;culprit=QD\n"
      "chr1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1000;VQSLOD=-6.0000;culprit=QD\n"
      // With a record's INFO END.
      "chr1\t1100\t.\tN\t<VQSR>\t.\t.\tEND=1100;VQSLOD=3.0000;culprit=QD\n"
      "chr1\t1100\t.\tN\t<VQSR>\t.\t.\tEND=1400;VQSLOD=-2.0000;culprit=FS\n"
      "chr1\t1100\t.\tN\t<VQSR>\t.\t.\tEND=1100;VQSLOD=-3.0000;culprit=MQ\n";
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"in.vcf", input}, {"recal.vcf", recal}}) {
    dir.write(name, text);
    commandOutput("bgzip -f " + dir.file(name) + " && tabix -p vcf " + dir.file(name) + ".gz");
  }
  dir.write("t.tranches",
            "# Variant quality score tranches file\n# Version number 5\n"
            "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
            "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n"
            "90.00,0,9,0.0000,1.2500,2.5000,VQSRTrancheSNP0.00to90.00,SNP,10,9,0.9000\n"
            "99.00,0,9,0.0000,1.2500,0.5000,VQSRTrancheSNP90.00to99.00,SNP,10,9,0.9000\n");
  const std::string out = dir.file("out.vcf");
  ToolResult r = kestrova({"--algo", "ApplyVarCal", "-v", dir.file("in.vcf.gz"), "--recal", dir.file("recal.vcf.gz"),
                           "--tranches_file", dir.file("t.tranches"), "--ignore_input_filters", "LowQual,.",
                           "--var_type", "BOTH", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::string header;
  for (const std::string& line : splitLines(readFile(out)))
    (line[0] == '#' ? header : lines.emplace_back()) += line + (line[0] == '#' ? "\n" : "");
  const std::vector<std::string> expected = {
      // An empty INFO takes the added keys alone.
      "chr1\t100\t.\tA\tG\t50\tPASS\tVQSLOD=2.0000;culprit=QD",
      // Ignored input filters: a passing call passes, a failing one keeps them.
      "chr1\t200\t.\tC\tT\t50\tPASS\tQD=1;VQSLOD=3.0000;culprit=QD",
      "chr1\t300\t.\tG\tA\t50\tLowQual;LOW_VQSLOD\tQD=1;VQSLOD=-1.0000;culprit=MQ",
      // No variant allele: written, INFO in key order.
      "chr1\t400\t.\tT\tT\t50\t.\tAC=2;QD=1",
      // The matched record (the second: the first ends elsewhere) replaces old scores.
      "chr1\t500\trs5\tA\tG\t50\tLOW_VQSLOD\tNEGATIVE_TRAIN_SITE;QD=3;VQSLOD=-3.0000;culprit=MQ",
      // The record's own END stays.
      "chr1\t600\t.\tA\tG\t50\tPASS\tEND=600;QD=2;VQSLOD=1.0000;culprit=FS",
      // No recalibration record: unchanged.
      "chr1\t700\t.\tA\tG\t50\t.\tQD=2",
      "chr1\t800\t.\tA\tG\t50\tPASS\tAC;QD=2;VQSLOD=5.0000;culprit=QD",
      "chr1\t900\t.\tA\tG,C\t50\tLOW_VQSLOD\tQD=2;VQSLOD=-5.0000;culprit=QD",
      // Records at one position take the records there with their END in
      // turn; a line given twice was scored once. An END of REF for a record
      // with an INFO END is a file of an earlier version.
      "chr1\t1000\t.\tA\t<DEL>\t50\tPASS\tEND=1300;QD=2;VQSLOD=4.0000;culprit=QD",
      "chr1\t1000\t.\tA\tG\t50\tLOW_VQSLOD\tQD=2;VQSLOD=-4.0000;culprit=QD",
      "chr1\t1000\t.\tA\tC\t50\tPASS\tQD=2;VQSLOD=6.0000;culprit=QD",
      "chr1\t1000\t.\tA\tC\t50\tPASS\tQD=2;VQSLOD=6.0000;culprit=QD",
      "chr1\t1000\t.\tA\tT\t50\tLOW_VQSLOD\tQD=2;VQSLOD=-6.0000;culprit=QD",
      "chr1\t1100\t.\tA\tC\t50\tPASS\tQD=2;VQSLOD=3.0000;culprit=QD",
      "chr1\t1100\t.\tA\t<DEL>\t50\tLOW_VQSLOD\tEND=1400;QD=2;VQSLOD=-2.0000;culprit=FS",
      "chr1\t1100\t.\tA\tG\t50\tLOW_VQSLOD\tQD=2;VQSLOD=-3.0000;culprit=MQ",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_NE(header.find("##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\">\n"), std::string::npos);
  EXPECT_NE(header.find("##FILTER=<ID=PASS,Description=\"Passed all filters\">\n"), std::string::npos);
  EXPECT_EQ(header.find("Description=\"old"), std::string::npos);
  EXPECT_LT(header.find("##FILTER=<ID=LOW_VQSLOD"), header.find("##FILTER=<ID=LowQual"));
  EXPECT_LT(header.find("##KestrovaCommandLine.ApplyVarCal"), header.find("#CHROM"));

  // Sensitivity mode: tranche names, "+" below the highest, PASS at the lowest.
  r = kestrova({"--algo", "ApplyVarCal", "-v", dir.file("in.vcf.gz"), "--recal", dir.file("recal.vcf.gz"),
                "--tranches_file", dir.file("t.tranches"), "--sensitivity", "90", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = readFile(out);
  EXPECT_NE(text.find("chr1\t100\t.\tA\tG\t50\tVQSRTrancheSNP90.00to99.00\t"), std::string::npos);
  EXPECT_NE(text.find("chr1\t800\t.\tA\tG\t50\tPASS\t"), std::string::npos);
  EXPECT_NE(text.find("chr1\t900\t.\tA\tG,C\t50\tVQSRTrancheSNP90.00to99.00+\t"), std::string::npos);
  // No tranche at or above the sensitivity: refused at start.
  r = kestrova({"--algo", "ApplyVarCal", "-v", dir.file("in.vcf.gz"), "--recal", dir.file("recal.vcf.gz"),
                "--tranches_file", dir.file("t.tranches"), "--sensitivity", "99.5", dir.file("o2.vcf")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no tranche at or above sensitivity 99.50 in the tranches file " + dir.file("t.tranches")),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.file("o2.vcf")));
}

// A damaged score is refused with its file and line, and the run leaves no
// output; a call the recalibration VCF does not score is left as it was, with
// a warning that names it; a tranche name no VCF can carry is refused at start.
TEST(ApplyVarCalRecordTest, DamagedScoresAndTrancheNamesAreRefused) {
  TempDir dir;
  const std::string input =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=240000>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "chr1\t100\t.\tA\tG\t50\tPASS\tQD=2\n"
      "chr1\t200\t.\tC\tT\t50\tPASS\tQD=1\n"
      "chr1\t300\t.\tG\tA\t50\tPASS\tQD=1\n";
  const std::string recalHead =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=240000>\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
      "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"lod\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  const std::string r100 = "chr1\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;VQSLOD=3.0000;culprit=QD\n";
  const std::string r200 = "chr1\t200\t.\tN\t<VQSR>\t.\t.\tEND=200;VQSLOD=-1.0000;culprit=QD\n";
  const std::string r300 = "chr1\t300\t.\tN\t<VQSR>\t.\t.\tEND=300;VQSLOD=1.0000;culprit=FS\n";
  const std::string trancheHead =
      "# Variant quality score tranches file\n# Version number 5\n"
      "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
      "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
  const std::string tranches = "90.00,0,9,0.0000,1.2500,2.5000,VQSRTrancheSNP0.00to90.00,SNP,10,9,0.9000\n"
                               "99.00,0,9,0.0000,1.2500,0.5000,VQSRTrancheSNP90.00to99.00,SNP,10,9,0.9000\n";
  auto bgzipped = [&](const std::string& name, const std::string& text) {
    dir.write(name, text);
    commandOutput("bgzip -f " + dir.file(name) + " && tabix -f -p vcf " + dir.file(name) + ".gz");
    return dir.file(name) + ".gz";
  };
  const std::string out = dir.file("out.vcf");
  auto run = [&](const std::string& in, const std::string& recal, const std::string& trancheText) {
    dir.write("t.tranches", trancheHead + trancheText);
    return kestrova({"--algo", "ApplyVarCal", "-v", in, "--recal", recal, "--tranches_file", dir.file("t.tranches"),
                     "--sensitivity", "90", out});
  };
  const std::string in = bgzipped("in.vcf", input);

  // Undamaged: the call at 200 is below every tranche.
  ToolResult r = run(in, bgzipped("recal.vcf", recalHead + r100 + r200 + r300), tranches);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(out).find("chr1\t200\t.\tC\tT\t50\tVQSRTrancheSNP90.00to99.00+\t"), std::string::npos);
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;

  // A call without its record keeps its FILTER, as the recalibration file is
  // read; the warning names it.
  r = run(in, bgzipped("recal.vcf", recalHead + r100 + r300), tranches);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(out).find("chr1\t200\t.\tC\tT\t50\tPASS\tQD=1\n"), std::string::npos);
  EXPECT_NE(r.err.find("Warning: ApplyVarCal: 1 call has no record in the recalibration file " +
                       dir.file("recal.vcf.gz") + " and no VQSLOD of its own; its FILTER is left as it was (the "
                       "first: chr1:200 C>T)"),
            std::string::npos)
      << r.err;

  struct Case {
    const char* what;
    std::string recalBody, inputText, trancheText;
    std::string message;
  };
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string recalPath = dir.file("recal.vcf.gz"), inPath = dir.file("in.vcf.gz");
  const std::string badAt = "Malformed record at line 7 of vcf file " + recalPath + ": ";
  const Case cases[] = {
      // "abc" read as 0 moved the call into another tranche.
      {"text", r100 + replaced(r200, "-1.0000", "abc") + r300, input, tranches,
       badAt + "INFO VQSLOD: value \"abc\" is not a number"},
      {"trailing text", r100 + replaced(r200, "-1.0000", "-1.0x") + r300, input, tranches,
       badAt + "INFO VQSLOD: value \"-1.0x\" is not a number"},
      {"not a number", r100 + replaced(r200, "-1.0000", "nan") + r300, input, tranches,
       badAt + "INFO VQSLOD: value \"nan\" is not a number"},
      {"no score", r100 + replaced(r200, "VQSLOD=-1.0000;", "") + r300, input, tranches,
       badAt + "a recalibration record has no INFO VQSLOD"},
      {"no end", r100 + replaced(r200, "END=200;", "") + r300, input, tranches,
       badAt + "a recalibration record has no INFO END"},
      {"end", r100 + replaced(r200, "END=200", "END=2o0") + r300, input, tranches, badAt + "INFO END '2o0'"},
      // An input's own VQSLOD scores a call the recalibration VCF lacks.
      {"own score", r100 + r300, replaced(input, "QD=1\n", "QD=1;VQSLOD=4.5.1\n"), tranches,
       "Malformed record at line 5 of vcf file " + inPath + ": INFO VQSLOD: value \"4.5.1\" is not a number"},
      // The tranche names become FILTER values and ##FILTER IDs.
      {"tab in a tranche name", r100 + r200 + r300, input,
       replaced(tranches, "SNP0.00to90.00", "SNP0.00\tto90.00"),
       "Unsupported tranche file " + dir.file("t.tranches") + ": line 4: the filterName"},
      {"semicolon in a tranche name", r100 + r200 + r300, input,
       replaced(tranches, "SNP0.00to90.00", "SNP0.00;to90.00"), "holds ';'"},
      {"threshold", r100 + r200 + r300, input, replaced(tranches, "2.5000", "2.5OOO"),
       "line 4: minVQSLod \"2.5OOO\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out);
    r = run(bgzipped("in.vcf", c.inputText), bgzipped("recal.vcf", recalHead + c.recalBody), c.trancheText);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(ApplyVarCalRecordTest, RefusesBadOptions) {
  TempDir dir;
  const std::string recal = "recal=" + fixture("truth.vcf.gz") + ",tranches_file=" + dir.file("t");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--vqsr_model", "var_type=SNP," + recal, "--vqsr_model", "var_type=snp," + recal},
       "ApplyVarCal: Duplicated vqsr model for var_type snp"},
      {{"--vqsr_model", "var_type=SNP," + recal, "--vqsr_model", "var_type=BOTH," + recal},
       "ApplyVarCal: vqsr model for var_type BOTH is conflicting with some other vqsr model var_type SNP"},
      {{"--vqsr_model", "var_type=SNP,recal=r.vcf"}, "recal_mode: Missing param tranches_file"},
      {{"--vqsr_model", "var_type=SNP,recal=r.vcf"}, "ApplyVarCal: Failed to parse recal model \"var_type=SNP,recal=r.vcf\""},
      {{"--vqsr_model", "var_type=SNP," + recal, "--sensitivity", "99"},
       "are exclusive"},
      {{"--recal", "r", "--tranches_file", "t", "--sensitivity", "100.5"},
       "ApplyVarCal: sensitivity val 100.5 is out of range [0, 100]"},
      // A model text's numbers are whole numbers too, trailing characters and all.
      {{"--vqsr_model", "var_type=SNP,sensitivity=99x," + recal}, "recal_mode: Invalid sensitivity value 99x"},
      {{"--recal", "r", "--tranches_file", "t", "--var_type", "MNP"}, "ApplyVarCal: Invalid var_type value MNP"},
      {{"--recal", "r", "--tranches_file", "t", "--bogus", "1"}, "ApplyVarCal: unknown option"},
      {{"--recal", "r", "--tranches_file", "t", "--vqslod_cutoff", "1", "--sensitivity", "90"},
       "ApplyVarCal: Cannot set both --sensitivity and --vqslod_cutoff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--algo", "ApplyVarCal", "-v", fixture("calls.vcf.gz")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir.file("out.vcf"));
    ToolResult r = kestrova(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out.vcf")));
  }
}

TEST(ApplyVarCalRecordTest, HeaderLineIds) {
  EXPECT_EQ(varcal::headerLineId("##INFO=<ID=DP,Number=1,Type=Integer,Description=\"a, ID=x\">\n"), "DP");
  EXPECT_EQ(varcal::headerLineId("##FILTER=<Description=\"q \\\" ,ID=no\",ID=LowQual>\n"), "LowQual");
  EXPECT_EQ(varcal::headerLineId("##INFO=<Number=1>\n"), "");
  EXPECT_EQ(varcal::headerLineId("##fileformat=VCFv4.2\n"), "");
}
