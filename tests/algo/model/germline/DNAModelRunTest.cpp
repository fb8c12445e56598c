// DNAModelRunTest.cpp: DNAModelTrain and DNAModelApply run by the program on
// a generated germline call set: the data files and their split, labels,
// independence of threads and shards, the trained bundle, the filtered
// output, packaging, and the option and input errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/model/ModelFile.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/Lcg.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

struct Call {
  std::string chrom;
  int pos;  // 1-based
  std::string ref, alt, gt;
  int label;  // 0 false, 1 het, 2 hom, 3 other
};

const char kModelId[] = "run-test-model-7";

class DNAModelRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("dnamodel_run");
    makeInputs();
    // A stencil carrying the model ID, packaged as users package one.
    writeFile(file("stencil.json"), std::string(R"({"model_ID":")") + kModelId +
                                        R"(","algo_name":"Germalyx","algo_param":"--emit_conf 10"})");
    ToolResult r = run({"--passthru", "--algo", "DNAModelTrain", "--param", file("stencil.json"), file("stencil.model")});
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(file("hyper.json"), R"({"num_trees": 30, "early_stopping_round": 10, "learning_rate": 0.2})");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return dir_->file(name); }

  static ToolResult run(std::vector<std::string> args, int threads = 2) {
    std::vector<std::string> all = {"-t", std::to_string(threads), "-r", file("ref.fa")};
    all.insert(all.end(), args.begin(), args.end());
    return runTool(KESTROVA_BINARY, all);
  }

  static std::string bgzip(const std::string& plain) {
    const std::string out = plain + ".gz";
    EXPECT_EQ(runCommand("bgzip -f -c '" + plain + "' > '" + out + "' && tabix -f -p vcf '" + out + "'").status, 0);
    return out;
  }

  // Two contigs of random bases; calls with features that tell true calls
  // from false ones (QD, MQ) and het from hom (AD), some against the rule.
  static void makeInputs() {
    Lcg rng(4242);
    const std::vector<std::pair<std::string, int>> contigs = {{"c1", 60000}, {"c2", 30000}};
    std::ostringstream fa, fai;
    std::map<std::string, std::string> seq;
    long offset = 0;
    for (const auto& [name, length] : contigs) {
      std::string s;
      for (int i = 0; i < length; ++i) s += "ACGT"[rng.next(4)];
      seq[name] = s;
      fa << ">" << name << "\n";
      offset += name.size() + 2;
      fai << name << "\t" << length << "\t" << offset << "\t60\t61\n";
      for (int i = 0; i < length; i += 60) fa << s.substr(i, 60) << "\n";
      offset += length + (length + 59) / 60;
    }
    writeFile(file("ref.fa"), fa.str());
    writeFile(file("ref.fa.fai"), fai.str());
    std::ostringstream dict;
    for (const auto& [name, length] : contigs) {
      for (int pos = 100 + static_cast<int>(rng.next(40)); pos < length - 100; pos += 15 + static_cast<int>(rng.next(30))) {
        Call c;
        c.chrom = name;
        c.pos = pos;
        const std::string& s = seq[name];
        const int kind = rng.next(10);
        c.ref = s.substr(pos - 1, 1);
        if (kind < 7) {
          c.alt = std::string(1, "ACGT"[(std::string("ACGT").find(c.ref) + 1 + rng.next(3)) % 4]);
        } else if (kind < 9) {
          c.alt = c.ref + s.substr(pos, 1 + rng.next(3));  // insertion
        } else {
          c.ref = s.substr(pos - 1, 2 + rng.next(3));  // deletion
          c.alt = c.ref.substr(0, 1);
        }
        const int truth = rng.next(10);
        c.label = truth < 3 ? 0 : truth < 7 ? 1 : truth < 9 ? 2 : 3;
        c.gt = rng.next(10) < 8 ? (c.label == 2 ? "1/1" : "0/1") : (c.label == 2 ? "0/1" : "1/1");
        calls_.push_back(c);
      }
    }
    writeVcf(file("calls.vcf"), true, false);
    writeVcf(file("labelled.vcf"), true, true);
    writeVcf(file("noid.vcf"), false, false);
    callsGz_ = bgzip(file("calls.vcf"));
    bgzip(file("labelled.vcf"));
    bgzip(file("noid.vcf"));
    // The comparison: TRUTH and QUERY with their decisions.
    std::ostringstream cmp;
    cmp << "##fileformat=VCFv4.2\n";
    for (const auto& [name, length] : contigs) cmp << "##contig=<ID=" << name << ",length=" << length << ">\n";
    cmp << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "##FORMAT=<ID=BD,Number=1,Type=String,Description=\"Decision\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n";
    for (const Call& c : calls_) {
      std::string truth = "./.:.", query = c.gt + ":FP", alt = c.alt;
      if (c.label == 1 || c.label == 2) {
        const std::string tgt = c.label == 1 ? "0/1" : "1/1";
        truth = tgt + (tgt == c.gt ? ":TP" : ":FN");
        query = c.gt + (tgt == c.gt ? ":TP" : ":FP");
      } else if (c.label == 3) {
        truth = "1|2:TP";
        query = "0|1:TP";  // phased: "other" for a true positive
        alt += ",*";       // the truth's second ALT allele, which its GT names
      }
      cmp << c.chrom << "\t" << c.pos << "\t.\t" << c.ref << "\t" << alt << "\t.\t.\t.\tGT:BD\t" << truth << "\t"
          << query << "\n";
    }
    writeFile(file("compare.vcf"), cmp.str());
    compareGz_ = bgzip(file("compare.vcf"));
  }

  static void writeVcf(const std::string& path, bool withId, bool withLabel) {
    Lcg rng(99);
    std::ostringstream v;
    v << "##fileformat=VCFv4.2\n";
    if (withId) v << "##KestrovaModelID=" << kModelId << "\n";
    v << "##contig=<ID=c1,length=60000>\n##contig=<ID=c2,length=30000>\n";
    for (const char* info : {"AC", "DP", "FS", "MQ", "MQRankSum", "QD", "SOR", "ReadPosRankSum"})
      v << "##INFO=<ID=" << info << ",Number=1,Type=Float,Description=\"x\">\n";
    v << "##FILTER=<ID=LowQual,Description=\"x\">\n##INFO=<ID=MLEAF,Number=A,Type=Float,Description=\"x\">\n"
         "##INFO=<ID=LABEL,Number=1,Type=Integer,Description=\"x\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"x\">\n"
         "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"x\">\n"
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"x\">\n"
         "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"x\">\n"
         "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"x\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    for (const Call& c : calls_) {
      const bool good = c.label != 0;
      const int dp = 20 + rng.next(30);
      const double qd = good ? 8 + rng.next(200) / 10.0 : 1 + rng.next(80) / 10.0;
      const int mq = good ? 55 + rng.next(6) : 30 + rng.next(30);
      const int alt = c.label == 2 ? dp - rng.next(3) : c.label == 0 ? rng.next(dp / 2) : dp / 2 + rng.next(7) - 3;
      const std::string filter = rng.next(5) == 0 ? "LowQual" : "PASS";
      v << c.chrom << "\t" << c.pos << "\t.\t" << c.ref << "\t" << c.alt << "\t" << qd * dp << "\t" << filter
        << "\tAC=" << (c.gt == "1/1" ? 2 : 1) << ";DP=" << dp << ";FS=" << rng.next(300) / 10.0 << ";MQ=" << mq
        << ";MQRankSum=" << (static_cast<int>(rng.next(40)) - 20) / 10.0 << ";QD=" << qd << ";SOR=" << rng.next(40) / 10.0
        << ";MLEAF=" << (c.gt == "1/1" ? "1.00" : "0.500");
      if (withLabel) v << ";LABEL=" << c.label;
      v << "\tGT:AD:DP:GQ:PL\t" << c.gt << ":" << dp - alt << "," << alt << ":" << dp << ":" << 10 + rng.next(89) << ":"
        << rng.next(300) << "," << rng.next(30) << "," << rng.next(500) << "\n";
    }
    writeFile(path, v.str());
  }

  static std::string train(const std::string& out, std::vector<std::string> extra, int threads = 2,
                           ToolResult* result = nullptr) {
    std::vector<std::string> args = {"--algo", "DNAModelTrain", "--vcf", callsGz_, "--truth", compareGz_, "--model",
                                     file("stencil.model"), "--hyper_param", file("hyper.json"), "--holdout", "c2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    ToolResult r = run(args, threads);
    if (result) *result = r;
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 3000);
    return r.err;
  }

  static std::string payload(const std::string& path) {
    std::string header, text;
    EXPECT_TRUE(loadModelFile(path, header, text));
    return text;
  }

  static TempDir* dir_;
  static std::vector<Call> calls_;
  static std::string callsGz_, compareGz_;
};

TempDir* DNAModelRunTest::dir_ = nullptr;
std::vector<Call> DNAModelRunTest::calls_;
std::string DNAModelRunTest::callsGz_, DNAModelRunTest::compareGz_;

TEST_F(DNAModelRunTest, DataFilesSplitByPositionAndHoldoutAndDoNotDependOnThreadsOrShards) {
  train(file("m1"), {"--out_mat", "true"}, 1);
  EXPECT_FALSE(std::filesystem::exists(file("m1")));
  train(file("m8"), {"--out_mat", "true"}, 8);
  // Expected rows per file from the calls' own labels.
  std::map<std::string, std::vector<std::string>> labels;
  for (const Call& c : calls_) {
    const bool indel = c.ref.size() != 1 || c.alt.size() != 1;
    const int p0 = c.pos - 1;
    const std::string set = c.chrom == "c2" ? "test" : p0 % 10 >= 8 ? "valid" : "train";
    // TP by the call's genotype, FP with the truth's FN by the truth's: the class either way.
    labels[std::string(indel ? "INDEL." : "SNP.") + set].push_back(std::to_string(c.label));
  }
  for (const char* type : {"SNP", "INDEL"})
    for (const char* set : {"train", "valid", "test"}) {
      const std::string suffix = std::string(".") + type + "." + set;
      SCOPED_TRACE(suffix);
      const std::string one = readFile(file("m1") + suffix), eight = readFile(file("m8") + suffix);
      EXPECT_SAME_TEXT(one, eight);
      EXPECT_SAME_TEXT(readFile(file("m1") + suffix + ".weight"), readFile(file("m8") + suffix + ".weight"));
      std::vector<std::string> got;
      for (const std::string& line : splitLines(one)) got.push_back(line.substr(0, line.find(',')));
      EXPECT_EQ(got, labels[std::string(type) + "." + set]);
      const std::string weights = readFile(file("m1") + suffix + ".weight");
      EXPECT_EQ(std::count(weights.begin(), weights.end(), '\n'), static_cast<long>(got.size()));
      // The rows read back as CSV: label first, then the SNP or INDEL columns.
      if (!got.empty()) {
        const std::string first = splitLines(one)[0];
        EXPECT_EQ(std::count(first.begin(), first.end(), ','), std::string(type) == "SNP" ? 71 : 74);
      }
    }
  // Shards of any size cut the genome without changing a row.
  ToolResult sharded;
  std::vector<std::string> args = {"--algo", "DNAModelTrain", "--vcf", callsGz_, "--truth", compareGz_, "--model",
                                   file("stencil.model"), "--hyper_param", file("hyper.json"), "--holdout", "c2",
                                   "--out_mat", "true", file("ms")};
  std::vector<std::string> withShards = {"--traverse_param", "7000/700"};
  std::vector<std::string> all = withShards;
  all.insert(all.end(), args.begin(), args.end());
  sharded = run(all, 4);
  ASSERT_EQ(sharded.status, 0) << sharded.err;
  for (const char* suffix : {".SNP.train", ".INDEL.valid", ".SNP.test"})
      EXPECT_SAME_TEXT(readFile(file("ms") + suffix), readFile(file("m1") + suffix)) << suffix;
}

// A call with no comparison entry at its own position takes no other site's
// verdict: it is left out and counted.
TEST_F(DNAModelRunTest, CallsWithoutTheirOwnComparisonEntryAreLeftOut) {
  std::ostringstream cmp;
  int dropped = 0;
  std::size_t record = 0;
  std::string chrom;
  for (const std::string& line : splitLines(readFile(file("compare.vcf")))) {
    const std::string here = line.substr(0, line.find('\t'));
    const bool first = here != chrom;  // keep each contig's first entry
    chrom = here;
    if (line[0] != '#' && record++ % 7 == 3 && !first) {
      ++dropped;
      continue;
    }
    cmp << line << "\n";
  }
  writeFile(file("sparse.vcf"), cmp.str());
  const std::string sparse = bgzip(file("sparse.vcf"));
  ToolResult r = run({"--algo", "DNAModelTrain", "--vcf", callsGz_, "--truth", sparse, "--model", file("stencil.model"),
                      "--hyper_param", file("hyper.json"), "--out_mat", "true", file("sp")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t rows = 0;
  for (const char* suffix : {".SNP.train", ".SNP.valid", ".SNP.test", ".INDEL.train", ".INDEL.valid", ".INDEL.test"})
    rows += splitLines(readFile(file("sp") + suffix)).size();
  EXPECT_EQ(rows, calls_.size() - dropped);
  EXPECT_NE(r.err.find("DNAModelTrain: " + std::to_string(dropped) + " calls have no entry at their position"),
            std::string::npos)
      << r.err.substr(0, 2000);
}

TEST_F(DNAModelRunTest, LabelledInputTakesTheLabelField) {
  std::vector<std::string> args = {"--algo", "DNAModelTrain", "--vcf", file("labelled.vcf.gz"), "--model",
                                   file("stencil.model"), "--hyper_param", file("hyper.json"), "--out_mat", "true",
                                   file("lab")};
  ToolResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::multiset<std::string> got, expected;
  for (const char* suffix : {".SNP.train", ".SNP.valid", ".INDEL.train", ".INDEL.valid"})
    for (const std::string& line : splitLines(readFile(file("lab") + suffix))) got.insert(line.substr(0, 1));
  for (const Call& c : calls_) expected.insert(std::to_string(c.label));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(readFile(file("lab.SNP.test")), "");
}

TEST_F(DNAModelRunTest, TrainsTheSameBundleAtAnyThreadCountAndAppliesIt) {
  const std::string log = train(file("t1.model"), {}, 1);
  train(file("t8.model"), {}, 8);
  EXPECT_EQ(std::filesystem::exists(file("t1.model.SNP.train")), false);  // removed after training
  const nlohmann::json one = nlohmann::json::parse(payload(file("t1.model")));
  const nlohmann::json eight = nlohmann::json::parse(payload(file("t8.model")));
  EXPECT_EQ(one.at("model_ID"), kModelId);
  EXPECT_EQ(one.at("algo_name"), "Germalyx");
  EXPECT_EQ(one.at("SNP_model"), eight.at("SNP_model"));
  EXPECT_EQ(one.at("INDEL_model"), eight.at("INDEL_model"));
  EXPECT_NE(log.find("Iteration:0, testing multi_logloss"), std::string::npos);

  // Apply at 1 and 8 threads and in shards: the same records.
  const std::string out1 = file("f1.vcf.gz"), out8 = file("f8.vcf.gz");
  ToolResult a = run({"--algo", "DNAModelApply", "-m", file("t1.model"), "-v", callsGz_, out1}, 1);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.err.find("Output File " + out1 + " is produced\n"), std::string::npos);
  ToolResult b = run({"--algo", "DNAModelApply", "-m", file("t1.model"), "-v", callsGz_, out8}, 8);
  ASSERT_EQ(b.status, 0) << b.err;
  auto body = [](const std::string& path) {
    return runCommand("bcftools view -H '" + path + "' 2>&1").out;
  };
  EXPECT_SAME_TEXT(body(out1), body(out8));
  // Other shard sizes, and --shard pieces joined, give the same records.
  ToolResult small = run({"--traverse_param", "7000/700", "--algo", "DNAModelApply", "-m", file("t1.model"), "-v",
                          callsGz_, file("fs.vcf.gz")}, 4);
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_SAME_TEXT(body(file("fs.vcf.gz")), body(out1));
  for (const char* piece : {"c1:1-30000", "c1:30001-60000,c2:1-30000"}) {
    const std::string part = file(std::string("part") + piece[3] + ".vcf.gz");
    ToolResult r = run({"--shard", piece, "--algo", "DNAModelApply", "-m", file("t1.model"), "-v", callsGz_, part}, 3);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Compared as bcftools reads them: it reprints the numbers of a joined file.
  const char* fields = "bcftools query -f '%CHROM:%POS %REF %ALT %QUAL %FILTER %INFO [%GT:%AD:%DP:%GQ:%PL]\\n' ";
  const std::string joined = runCommand("bcftools concat '" + file("part1.vcf.gz") + "' '" + file("part3.vcf.gz") +
                                        "' 2>/dev/null | " + fields + "-").out;
  const std::string single = runCommand(fields + ("'" + out1 + "'")).out;
  EXPECT_TRUE(joined == single) << joined.size() << " bytes joined, " << single.size() << " in one run";
  EXPECT_EQ(splitLines(joined).size(), calls_.size());
  CommandResult check = runCommand("bcftools view '" + out1 + "' 2>&1 >/dev/null");
  EXPECT_EQ(check.out, "");

  // One record per input record, in order; ML_PROB once with two decimals;
  // no PASS next to MLrejected; GT only set to 0/1 or 1/1.
  const std::vector<std::string> lines =
      splitLines(runCommand("bcftools query -f '%CHROM:%POS %REF %ALT\\t%FILTER\\t%INFO/ML_PROB\\t[%GT]\\t%INFO/AC\\n' '" + out1 + "'").out);
  ASSERT_EQ(lines.size(), calls_.size());
  // The text as written (bcftools prints floats its own way).
  std::vector<std::string> written;
  for (const std::string& line : splitLines(runCommand("bgzip -dc '" + out1 + "' | grep -v '^#'").out)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex("[\t;]ML_PROB=([^;\t]*)"))) << line;
    written.push_back(m[1]);
  }
  ASSERT_EQ(written.size(), calls_.size());
  int rejected = 0, changed = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream s(lines[i]);
    for (std::string x; std::getline(s, x, '\t');) f.push_back(x);
    ASSERT_EQ(f.size(), 5u) << lines[i];
    const Call& c = calls_[i];
    EXPECT_EQ(f[0], c.chrom + ":" + std::to_string(c.pos) + " " + c.ref + " " + c.alt);
    EXPECT_TRUE(std::regex_match(written[i], std::regex("[01]\\.[0-9][0-9]"))) << written[i];
    const double p = std::stod(written[i]);
    const bool isRejected = f[1].find("MLrejected") != std::string::npos;
    rejected += isRejected;
    if (p > 0.5) { EXPECT_TRUE(isRejected) << lines[i]; }
    if (p < 0.25) { EXPECT_FALSE(isRejected) << lines[i]; }
    if (isRejected) { EXPECT_EQ(f[1].find("PASS"), std::string::npos) << lines[i]; }
    if (f[3] != c.gt) {
      ++changed;
      EXPECT_TRUE(f[3] == "0/1" || f[3] == "1/1") << lines[i];
      EXPECT_EQ(f[4], f[3] == "1/1" ? "2" : "1") << lines[i];  // the allele count follows
    }
  }
  EXPECT_GT(rejected, 0);
  EXPECT_LT(rejected, static_cast<int>(lines.size()));
  EXPECT_GT(changed, 0);

  // Applying the filtered output again replaces ML_PROB instead of adding one.
  ToolResult again = run({"--algo", "DNAModelApply", "-m", file("t1.model"), "-v", out1, file("f2.vcf.gz")});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string probs = runCommand("bcftools query -f '%INFO/ML_PROB\\n' '" + file("f2.vcf.gz") + "'").out;
  EXPECT_EQ(probs.find(','), std::string::npos);

  // A bundle packaged from the trained texts predicts the same.
  writeFile(file("snp.txt"), one.at("SNP_model").get<std::string>());
  writeFile(file("indel.txt"), one.at("INDEL_model").get<std::string>());
  writeFile(file("pack.json"), std::string(R"({"model_ID":")") + kModelId +
                                   R"(","algo_name":"Germalyx","algo_param":"","SNP_model":")" + file("snp.txt") +
                                   R"(","INDEL_model":")" + file("indel.txt") + "\"}");
  ToolResult p = run({"--passthru", "--algo", "DNAModelTrain", "--param", file("pack.json"), file("pack.model")});
  ASSERT_EQ(p.status, 0) << p.err;
  ToolResult c = run({"--algo", "DNAModelApply", "-m", file("pack.model"), "-v", callsGz_, file("fp.vcf.gz")});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_SAME_TEXT(body(file("fp.vcf.gz")), body(out1));
}

TEST_F(DNAModelRunTest, ApplyRefusesInputsTheModelDoesNotFit) {
  train(file("ref.model"), {}, 2);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  writeFile(file("haploid.vcf"), "##fileformat=VCFv4.2\n##KestrovaModelID=" + std::string(kModelId) +
                                     "\n##contig=<ID=c1,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\t"
                                     "FORMAT\tS1\nc1\t100\t.\tA\tC\t50\tPASS\t.\tGT\t1\n");
  writeFile(file("sites.vcf"), "##fileformat=VCFv4.2\n##KestrovaModelID=" + std::string(kModelId) +
                                   "\n##contig=<ID=c1,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                   "c1\t100\t.\tA\tC\t50\tPASS\t.\n");
  writeFile(file("otherid.vcf"), "##fileformat=VCFv4.2\n##KestrovaModelID=other\n##contig=<ID=c1,length=60000>\n"
                                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n");
  const std::string haploid = bgzip(file("haploid.vcf")), sites = bgzip(file("sites.vcf")),
                    other = bgzip(file("otherid.vcf"));
  const std::string m = file("ref.model");
  const std::vector<Case> cases = {
      {{"-m", m, "-v", file("noid.vcf.gz"), file("o.vcf")},
       "DNAModelApply: The Germalyx output VCF does not contain a model ID. Please include the model file when "
       "running Germalyx."},
      {{"-m", m, "-v", other, file("o.vcf")}, "DNAModelApply: The Model ID does not match. Please check your VCF input."},
      {{"-m", m, "-v", haploid, file("o.vcf")}, "DNAModelApply: only accept diploid calls "},
      {{"-m", m, "-v", sites, file("o.vcf")}, "has no sample column"},
      {{"-m", m, "-v", callsGz_}, "DNAModelApply:missing output file"},
      {{"-m", m, "-v", callsGz_, "a", "b"}, "DNAModelApply: extra argument after output"},
      {{"-m", file("absent"), "-v", callsGz_, file("o.vcf")}, "DNAModelApply: Cannot access the model file"},
      {{"-v", callsGz_, file("o.vcf")}, "DNAModelApply: no model file is provided"},
      {{"-m", m, file("o.vcf")}, "DNAModelApply: no vcf file for analysis"},
      {{"--bogus", "1", "-m", m, "-v", callsGz_, file("o.vcf")}, "DNAModelApply: unkown option"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--algo", "DNAModelApply"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file("o.vcf")));
  }
}

TEST_F(DNAModelRunTest, TrainRefusesBadOptionsAndInputs) {
  writeFile(file("bad_hyper.json"), R"({"learning_rate": 0, "num_leaves": 0})");
  writeFile(file("nofeatures.json"), R"({"SNP_features": ["QUAL"]})");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  };
  const std::string s = file("stencil.model"), h = file("hyper.json"), v = callsGz_;
  const std::vector<Case> cases = {
      {{"--vcf", v, "--model", s, "--hyper_param", h, "--weight", "0", file("o")},
       {"DNAModelTrain: Invalid weights input, weight must be positive"}},
      {{"--vcf", v, "--model", s, "--hyper_param", h, "--weight", "1x", file("o")},
       {"DNAModelTrain: Invalid weight value 1x"}},
      {{"--vcf", v, "--vcf", v, "--model", s, "--hyper_param", h, "--weight", "1", file("o")},
       {"DNAModelTrain: Number of weights does not match number of training VCF files."}},
      {{"--vcf", v, "--vcf", v, "--truth", compareGz_, "--model", s, "--hyper_param", h, file("o")},
       {"DNAModelTrain: Number of truth VCF files does not match number of training VCF files."}},
      {{"--vcf", v, "--model", s, file("o")}, {"DNAModelTrain: Hyperparameters are not readable"}},
      {{"--vcf", v, "--model", s, "--hyper_param", file("bad_hyper.json"), file("o")},
       {"DNAModelTrain: Invalid learning_rate value 0\n", "DNAModelTrain: Invalid num_leaves value 0\n",
        "DNAModelTrain: Please double check the hyperparameters defined in json file"}},
      {{"--vcf", file("noid.vcf.gz"), "--vcf", v, "--vcf", file("noid.vcf.gz"), "--model", s, "--hyper_param", h,
        file("o")},
       {"DNAModelTrain: The Germalyx output VCF " + file("noid.vcf.gz") +
            " does not contain a model ID. Please include the model file when running Germalyx.\n",
        "DNAModelTrain: Invalid input files"}},
      {{"--vcf", v, "--model", s, "--hyper_param", h, "--param", file("nofeatures.json"), file("o")},
       {"DNAModelTrain: The parameter file does not contain features information."}},
      {{"--vcf", v, "--model", s, "--hyper_param", h, "--out_mat", "yes", file("o")},
       {"DNAModelTrain: Set true or false for argument out_mat"}},
      {{"--vcf", v, "--model", s, "--hyper_param", h}, {"DNAModelTrain:Missing output file"}},
      {{"--vcf", v, "--model", s, "--hyper_param", h, file("o"), file("p")}, {"DNAModelTrain: Extra argument after output"}},
      {{"--bogus", "1", file("o")}, {"DNAModelTrain: Unkown option"}},
      {{"--vcf", v, "--model", file("absent"), "--hyper_param", h, file("o")},
       {"DNAModelTrain: Failed to load the model file."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--algo", "DNAModelTrain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.messages[0] << "\n" << r.err;
    for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n---\n" << r.err;
    if (c.messages.back() == "DNAModelTrain: Invalid input files") {  // every offending file is named
      const std::regex each("does not contain a model ID");
      EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), each), std::sregex_iterator()), 2);
    }
    EXPECT_FALSE(std::filesystem::exists(file("o")));
  }
  ToolResult p = run({"--passthru", "--algo", "DNAModelTrain", "--param", file("absent.json"), file("o")});
  EXPECT_EQ(p.status, 1);
  EXPECT_NE(p.err.find("DNAModelTrain: Missing parameter file"), std::string::npos) << p.err;
}

// The packaged stencil is what the germline caller's --model takes: its
// options and its model ID, which DNAModelApply and DNAModelTrain look for.
TEST_F(DNAModelRunTest, GermalyxTakesThePackagedStencil) {
  const std::string fixture = KESTROVA_CALLS_FIXTURE;
  const std::string out = file("germalyx.vcf.gz");
  ToolResult r = runTool(KESTROVA_BINARY, {"-t", "2", "-r", fixture + "/ref.fa", "-i", fixture + "/S1.bam", "--algo",
                                           "Germalyx", "--model", file("stencil.model"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header = runCommand("bcftools view -h '" + out + "'").out;
  EXPECT_NE(header.find(std::string("##KestrovaModelID=") + kModelId + "\n"), std::string::npos);
}

// A training run's data files are its own: older files of those names stay
// through a successful training and a failed one, which keeps its data for
// inspection only under names that were free.
TEST_F(DNAModelRunTest, TrainingLeavesOlderDataFilesAlone) {
  std::vector<std::string> suffixes;
  for (const char* set : {".train", ".valid", ".test"})
    for (const char* kind : {".SNP", ".INDEL"})
      for (const char* weight : {"", ".weight"}) suffixes.push_back(std::string(kind) + set + weight);
  for (const std::string& suffix : suffixes) writeFile(file("old.model") + suffix, "older " + suffix);
  train(file("old.model"), {});
  for (const std::string& suffix : suffixes) EXPECT_EQ(readFile(file("old.model") + suffix), "older " + suffix);

  ASSERT_EQ(runCommand("sed 's/LABEL=3/LABEL=7/' '" + file("labelled.vcf") + "' > '" + file("seven2.vcf") + "'").status,
            0);
  const std::string seven = bgzip(file("seven2.vcf"));
  writeFile(file("seven2.model.SNP.train"), "older");
  ToolResult t = run({"--algo", "DNAModelTrain", "--vcf", seven, "--model", file("stencil.model"), "--hyper_param",
                      file("hyper.json"), file("seven2.model")});
  EXPECT_NE(t.status, 0);
  EXPECT_EQ(readFile(file("seven2.model.SNP.train")), "older");
  EXPECT_NE(t.err.find("the training data files are kept for inspection: "), std::string::npos) << t.err;
  // The taken name's data went under its own hidden name; the rest took theirs.
  EXPECT_NE(t.err.find(dir_->path() + "/.seven2.model_"), std::string::npos) << t.err;
  EXPECT_NE(readFile(file("seven2.model.INDEL.train")), "");
  EXPECT_FALSE(std::filesystem::exists(file("seven2.model")));
}

TEST_F(DNAModelRunTest, FailedRunsLeaveNoModel) {
  // A label outside the classes fails the training, naming the data file;
  // the data files stay for inspection.
  ASSERT_EQ(runCommand("sed 's/LABEL=3/LABEL=7/' '" + file("labelled.vcf") + "' > '" + file("seven.vcf") + "'").status, 0);
  const std::string seven = bgzip(file("seven.vcf"));
  ToolResult t = run({"--algo", "DNAModelTrain", "--vcf", seven, "--model", file("stencil.model"), "--hyper_param",
                      file("hyper.json"), file("seven.model")});
  EXPECT_NE(t.status, 0);
  EXPECT_NE(t.err.find("seven.model.SNP.train"), std::string::npos) << t.err;
  EXPECT_FALSE(std::filesystem::exists(file("seven.model")));
  EXPECT_NE(readFile(file("seven.model.SNP.train")).find("7,"), std::string::npos);

  // A stencil whose feature list names a feature no call offers fails in
  // the engines.
  writeFile(file("badlist.json"), std::string(R"({"model_ID":")") + kModelId +
                                      R"(","algo_name":"Germalyx","algo_param":"","SNP_features":["QUAL","NOPE"]})");
  ToolResult p = run({"--passthru", "--algo", "DNAModelTrain", "--param", file("badlist.json"), file("badlist.model")});
  ASSERT_EQ(p.status, 0) << p.err;
  ToolResult r = run({"--algo", "DNAModelTrain", "--vcf", callsGz_, "--truth", compareGz_, "--model",
                      file("badlist.model"), "--hyper_param", file("hyper.json"), file("bad.model")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("model file does not match the software version"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(file("bad.model")));
}

}  // namespace
