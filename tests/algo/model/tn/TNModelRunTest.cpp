// TNModelRunTest.cpp: TNModelTrain and TNModelApply through kestrova on a
// planted call set: the model file's layout and its sameness across thread
// counts, an output that bcftools reads cleanly with one ML_PROB per record
// and the counts of the summary, the same output for any thread count and
// for joined shards, and the start-up errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/model/ModelFile.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Three models are trained once for the whole suite, with 1, 2 and 4 threads, by running the
// program on a planted call set. The tests then apply the 4-thread model and check the output
// through bcftools, or start the program with wrong arguments or damaged models and check its exit
// status and messages. All tests share the suite's directory, so its model files must stay
// unchanged and each output needs a name of its own.
std::string fixture(const std::string& name) { return std::string(KESTROVA_TN_FIXTURE) + "/" + name; }

// The reference goes in front of the caller's arguments, since driver options precede --algo.
// Passing false leaves it out, which the missing-reference cases need.
ToolResult kestrova(const std::vector<std::string>& args, bool withReference = true) {
  std::vector<std::string> all;
  if (withReference) all = {"-r", fixture("ref.fa")};
  all.insert(all.end(), args.begin(), args.end());
  return runTool(KESTROVA_BINARY, all);
}

// The model file is expected to hold these two lists character for character, so any edit here
// also changes what the layout test compares.
const char kSnpFeatures[] = "QUAL,DP,QD,FS,MQ,AD<1>[1]/DP,AF<1>";
const char kIndelFeatures[] = "QD,FS,MQ,AD<1>[1]/DP<1>,DP";

// The JSON is put together as text without escaping, so paths and feature lists must hold no
// quotes or backslashes. The extra text lands just before the closing brace and therefore has to
// begin with a comma, as in ", \"Preset_Params\": {...}".
std::string params(const TempDir& dir, const std::string& name, const std::string& model,
                   const std::string& extra = "") {
  return dir.write(name, "{\"TruthVCF\": \"" + fixture("truth.vcf.gz") + "\", \"InputVCF\": \"" +
                             fixture("calls.vcf.gz") + "\", \"Model_Params_File\": \"" + model +
                             "\", \"FeaturesSNP\": \"" + kSnpFeatures + "\", \"FeaturesINDEL\": \"" + kIndelFeatures +
                             "\"" + extra + "}");
}

// The check is an EXPECT because ASSERT returns without a value and cannot be used in a function
// that returns a string.
std::string payload(const std::string& path) {
  std::string header, text;
  EXPECT_TRUE(loadModelFile(path, header, text)) << path;
  return text;
}

class TNModelRunTest : public testing::Test {
 protected:
  // Training runs once here and not before each test. The files are named t1, t2 and t4 after
  // their thread counts, and the tests below open them by these names.
  static void SetUpTestSuite() {
    dir_ = new TempDir("tnmodel_run");
    for (const char* threads : {"1", "2", "4"}) {
      const std::string model = dir_->file(std::string("t") + threads + ".model");
      ToolResult r = kestrova({"-t", threads, "--algo", "TNModelTrain", "-p",
                               params(*dir_, std::string("p") + threads + ".json", model)});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  // The driver options, such as the thread count or the shard, have to come before --algo, and the
  // output path comes last. The model is t4 in every call, so differences between two outputs come
  // from the driver options alone.
  static ToolResult apply(const std::string& out, const std::vector<std::string>& driver = {}) {
    std::vector<std::string> args = driver;
    for (const std::string& w : {std::string("--algo"), std::string("TNModelApply"), std::string("-m"),
                                 dir_->file("t4.model"), std::string("-v"), fixture("calls.vcf.gz"), out})
      args.push_back(w);
    return kestrova(args);
  }

  // A pointer, so that the directory is made in the suite's set-up and not during static
  // initialisation.
  static TempDir* dir_;
};

TempDir* TNModelRunTest::dir_ = nullptr;

std::string body(const std::string& vcf) {
  // Everything but the command-line line, which carries the run's time.
  std::string out;
  // The decompressed text is compared, so how the data was cut into compressed blocks does not
  // matter.
  for (const std::string& line : splitLines(commandOutput("bgzip -dc " + vcf)))
    if (line.rfind("##KestrovaCommandLine", 0) != 0) out += line + "\n";
  return out;
}

TEST_F(TNModelRunTest, ModelFileLayoutAndSamenessAcrossThreadCounts) {
  // Payloads are compared and not whole files, because the first line of a model file carries the
  // date of its creation.
  const std::string two = payload(dir_->file("t2.model")), four = payload(dir_->file("t4.model"));
  // A plain truth check keeps two whole forests out of the failure message, which EXPECT_EQ would
  // print.
  EXPECT_TRUE(two == four);
  // One worker trains the whole forest in one job: another, equally valid model.
  EXPECT_FALSE(payload(dir_->file("t1.model")) == four);
  const std::string first = splitLines(readFile(dir_->file("t4.model"))).at(0);
  // Month and day carry no leading zero: 2018-8-7 matches and 2018-08-07 does not. The space at
  // the end of the line is required too.
  EXPECT_TRUE(std::regex_match(first, std::regex("##Created on [0-9]{4}-[1-9][0-9]?-[1-9][0-9]? by Kestrova Inc ")))
      << first;
  const nlohmann::json j = nlohmann::json::parse(four);
  ASSERT_EQ(j["Models"].size(), 2u);
  for (const char* cls : {"SNP", "INDEL"}) {
    SCOPED_TRACE(cls);
    const nlohmann::json& m = j["Models"][cls];
    // Exactly the four members read below: ModelType, cutoff, Features and RF. A new member in the
    // model file has to be counted here.
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m["ModelType"], "RF");
    EXPECT_TRUE(m["cutoff"].is_number());
    EXPECT_EQ(m["Features"], std::string(cls) == "SNP" ? kSnpFeatures : kIndelFeatures);
    // The forest is a complete OpenCV YAML document stored as one JSON string, so it is searched
    // as text.
    const std::string rf = m["RF"];
    EXPECT_NE(rf.find("my_model: !!opencv-ml-random-trees"), std::string::npos);
    EXPECT_NE(rf.find("ntrees: 100"), std::string::npos);
  }
}

TEST_F(TNModelRunTest, OutputIsCleanAndCountsAgree) {
  const std::string out = dir_->file("out.vcf.gz");
  ToolResult r = apply(out, {"-t", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order of the redirections matters: stderr first goes to the captured output, then stdout
  // alone is thrown away. What remains is the warnings, and there must be none.
  const CommandResult view = runCommand("bcftools view " + out + " 2>&1 >/dev/null");
  EXPECT_EQ(view.out, "");
  // With "e" as the reference check, bcftools stops with an error at the first REF allele that
  // differs from the reference.
  EXPECT_EQ(runCommand("bcftools norm --check-ref e -f " + fixture("ref.fa") + " " + out + " >/dev/null 2>&1").status, 0);
  // Both files go through the same query, giving four fields per record: place, QUAL, FILTER and
  // ML_PROB. Row i of the input is paired with row i of the output, so the records must keep their
  // order as well as their number.
  const std::vector<std::string> input = splitLines(commandOutput("bcftools query -f '%CHROM:%POS\\t%QUAL\\t%FILTER\\t%INFO/ML_PROB\\n' " + fixture("calls.vcf.gz")));
  const std::vector<std::string> output = splitLines(commandOutput("bcftools query -f '%CHROM:%POS\\t%QUAL\\t%FILTER\\t%INFO/ML_PROB\\n' " + out));
  ASSERT_EQ(input.size(), output.size());
  int accepted = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    SCOPED_TRACE(output[i]);
    std::vector<std::string> in, o;
    std::istringstream a(input[i]), b(output[i]);
    for (std::string f; std::getline(a, f, '\t');) in.push_back(f);
    for (std::string f; std::getline(b, f, '\t');) o.push_back(f);
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[0], in[0]);
    EXPECT_EQ(o[1], in[1]);  // QUAL "." stays "."
    EXPECT_EQ(o[3].find(','), std::string::npos);  // one value, an input one replaced
    EXPECT_NE(o[3], ".");
    // The decision is read back from FILTER, and the count of records without the mark has to
    // equal the one the program prints.
    const bool rejected = o[2].find("MLrejected") != std::string::npos;
    accepted += !rejected;
    // PASS and "." are replaced, while other filters are kept and extended. An input of "q10", for
    // example, becomes "q10;MLrejected" when rejected and stays "q10" when accepted.
    if (in[2] == "PASS" || in[2] == ".")
      EXPECT_EQ(o[2], rejected ? "MLrejected" : "PASS");
    else
      EXPECT_EQ(o[2], rejected ? in[2] + ";MLrejected" : in[2]);
  }
  char summary[200];
  std::snprintf(summary, sizeof summary, "Total predicted positive cases: %d, out of total %zu records.", accepted,
                output.size());
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Output File " + out + " is produced\n"), std::string::npos);
  const std::string header = commandOutput("bcftools view -h " + out);
  EXPECT_NE(header.find("##FILTER=<ID=MLrejected,Description=\"Rejected by machine learning model\">"), std::string::npos);
  EXPECT_NE(header.find("##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"Machine learning probability\">"),
            std::string::npos);
  EXPECT_NE(header.find("##KestrovaCommandLine.TNModelApply=<ID=TNModelApply,Version=\"kestrova-genomics-201808.07\""),
            std::string::npos);
  // The validator is optional: where it is not on the path, this check is skipped and the test can
  // still pass.
  if (runCommand("which vcf-validator >/dev/null 2>&1").status == 0) {
    EXPECT_EQ(runCommand("vcf-validator " + out + " 2>&1").out, "");
  }
}

TEST_F(TNModelRunTest, SameOutputForThreadCountsAndJoinedShards) {
  const std::string one = dir_->file("one.vcf.gz"), eight = dir_->file("eight.vcf.gz");
  ASSERT_EQ(apply(one, {"-t", "1"}).status, 0);
  ASSERT_EQ(apply(eight, {"-t", "8"}).status, 0);
  EXPECT_SAME_TEXT(body(one), body(eight));
  std::vector<std::string> parts;
  // The ranges on chr1 meet at 150000 and 150001 without overlap, so no record is written by two
  // shards. They are listed in genome order because bcftools concat joins its files in the order
  // given.
  for (const char* shard : {"chr1:1-150000", "chr1:150001-300000", "chr2"}) {
    parts.push_back(dir_->file("part" + std::to_string(parts.size()) + ".vcf.gz"));
    ToolResult r = apply(parts.back(), {"-t", "2", "--shard", shard});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Header lines are dropped on both sides, since bcftools adds lines of its own to the header,
  // and only the records are compared.
  const std::string joined =
      commandOutput("bcftools concat " + parts[0] + " " + parts[1] + " " + parts[2] + " 2>/dev/null | grep -v '^#'");
  EXPECT_SAME_TEXT(joined, commandOutput("bgzip -dc " + one + " | grep -v '^#'"));
}

TEST_F(TNModelRunTest, EmptyInputGivesTheHeaderAndZeroCounts) {
  const std::string out = dir_->file("empty_out.vcf.gz");
  ToolResult r = kestrova({"--algo", "TNModelApply", "-m", dir_->file("t4.model"), "-v", fixture("empty.vcf.gz"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no records the rate has a zero divisor, and it must still be printed as 0.000000.
  EXPECT_NE(r.out.find("Total predicted positive cases: 0, out of total 0 records. The rate is 0.000000"),
            std::string::npos);
  EXPECT_EQ(commandOutput("bcftools view -H " + out), "");
}

TEST_F(TNModelRunTest, StartUpErrors) {
  TempDir dir("tnmodel_errors");
  const std::string model = dir_->file("t4.model");
  const std::string calls = fixture("calls.vcf.gz");
  const std::string out = dir.file("out.vcf.gz");
  // Nothing creates this path beforehand. The training cases that name it must all stop before
  // writing, which the check after the loop confirms.
  const std::string newModel = dir.file("new.model");
  // The file can be opened but holds no valid envelope, so it gets past the access check and fails
  // at loading.
  const std::string badModel = dir.write("bad.model", "##not a model\nAAAA\n");
  struct Case { std::vector<std::string> args; bool reference; std::string message; };
  // Messages are looked up as substrings of stderr and must match letter for letter. Where several
  // things are missing, the row fixes which is reported first: f.json names neither a model file
  // nor features, and the model file is reported. Its truth list ends in a comma and still counts
  // as one file against one input, while e.json sets one against two. k.json swaps the truth and
  // the calls, so the unknown field is reported for the file used as input.
  const std::vector<Case> cases = {
      {{"--algo", "TNModelApply", "-m", model, "-v", calls, "--bogus", out}, true, "TNModelApply: unkown option"},
      {{"--algo", "TNModelApply", "-m", dir.file("none.model"), "-v", calls, out}, true,
       "TNModelApply: Cannot access the model file"},
      {{"--algo", "TNModelApply", "-m", model, "-v", calls}, true, "TNModelApply:missing output file"},
      {{"--algo", "TNModelApply", "-m", model, "-v", calls, out, "more"}, true, "TNModelApply: extra argument after output"},
      {{"--algo", "TNModelApply", "-m", model, "-v", calls, out}, false, "TNModelApply: Missing reference"},
      {{"--algo", "TNModelApply", "-m", model, out}, true, "TNModelApply: no vcf file for analysis"},
      {{"--algo", "TNModelApply", "-v", calls, out}, true, "TNModelApply: no model file is provided"},
      {{"--algo", "TNModelApply", "-m", badModel, "-v", calls, out}, true, "Failed to load the model file."},
      {{"--algo", "TNModelApply", "-m", model, "-v", fixture("truth.vcf.gz"), out}, true,
       "Unknown info field DP; the input declares INFO fields "},
      {{"--algo", "TNModelTrain", "-p", params(dir, "a.json", newModel), "-x"}, true, "TNModelTrain: unkown option"},
      {{"--algo", "TNModelTrain", "-p", params(dir, "b.json", newModel), "word"}, true, "TNModelTrain: extra argument"},
      {{"--algo", "TNModelTrain", "-p", params(dir, "c.json", newModel)}, false, "TNModelTrain: Missing reference"},
      {{"--algo", "TNModelTrain"}, true, "TNModelTrain: no param file available"},
      {{"--algo", "TNModelTrain", "-p", dir.file("absent.json")}, true,
       "TNModelTrain: Cannot read the parameter file " + dir.file("absent.json")},
      {{"--algo", "TNModelTrain", "-p", dir.write("d.json", "{\"TruthVCF\": \"x\"}")}, true,
       "Missing required inputs in Model Parameters File."},
      {{"--algo", "TNModelTrain", "-p", dir.write("e.json", "{\"TruthVCF\": \"" + fixture("truth.vcf.gz") +
                                                              "\", \"InputVCF\": \"" + calls + "," + calls + "\"}")},
       true, "TNModelTrain: Number of thruth VCF files do not match number of training VCF files."},
      {{"--algo", "TNModelTrain", "-p", dir.write("f.json", "{\"TruthVCF\": \"" + fixture("truth.vcf.gz") +
                                                              ",\", \"InputVCF\": \"" + calls + "\"}")},
       true, "TNModelTrain: Please provide a path to output model file by adding Model_Params_File."},
      {{"--algo", "TNModelTrain", "-p", dir.write("g.json", "{\"TruthVCF\": \"" + fixture("truth.vcf.gz") +
                                                              "\", \"InputVCF\": \"" + calls +
                                                              "\", \"Model_Params_File\": \"" + newModel +
                                                              "\", \"FeaturesSNP\": \"DP\"}")},
       true, "TNModelTrain: Features should be specified in Model Parameters File."},
      {{"--algo", "TNModelTrain", "-p", dir.write("h.json", "{\"TruthVCF\": \"" + fixture("truth.vcf.gz") +
                                                              "\", \"InputVCF\": \"" + calls +
                                                              "\", \"Model_Params_File\": \"" + newModel +
                                                              "\", \"Features\": \"\"}")},
       true, "TNModelTrain: The SNP feature list in the Model Parameters File is empty."},
      {{"--algo", "TNModelTrain", "-p", params(dir, "i.json", newModel, ", \"Preset_Params\": {\"Training_Percentage\": 0}")},
       true, "TNModelTrain: Training_Percentage must be above 0 in the Model Parameters File."},
      {{"--algo", "TNModelTrain", "-p", params(dir, "j.json", newModel, ", \"Preset_Params\": {\"use_surrogates\": 1}")},
       true, "type must be boolean, but is number"},
      {{"--algo", "TNModelTrain", "-p", dir.write("k.json", "{\"TruthVCF\": \"" + calls + "\", \"InputVCF\": \"" +
                                                              fixture("truth.vcf.gz") + "\", \"Model_Params_File\": \"" +
                                                              newModel + "\", \"Features\": \"QD\"}")},
       true, fixture("truth.vcf.gz") + ": Unknown info field QD; the input declares INFO fields "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolResult r = kestrova(c.args, c.reference);
    // Exactly 1 is the program's own error exit, so death by a signal does not pass as a refusal.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(newModel));
}

TEST_F(TNModelRunTest, AFailedTrainingWritesNoModelFile) {
  TempDir dir("tnmodel_fail");
  const std::string model = dir.file("never.model");
  // Against a truth set without records every call is false: refused by class.
  const std::string p = dir.write("p.json", "{\"TruthVCF\": \"" + fixture("empty.vcf.gz") + "\", \"InputVCF\": \"" +
                                                fixture("calls.vcf.gz") + "\", \"Model_Params_File\": \"" + model +
                                                "\", \"Features\": \"DP,QD\"}");
  ToolResult r = kestrova({"-t", "2", "--algo", "TNModelTrain", "-p", p});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("SNP calls are absent from the truth VCFs: the SNP model needs calls of both kinds."),
            std::string::npos)
      << r.err;
  // The refusal depends on the calls themselves, so it comes after the inputs are read, and even
  // then no file may be left at the model path.
  EXPECT_FALSE(std::filesystem::exists(model));
}

}  // namespace

namespace {

TEST(TNModelHelpTest, HelpPrintsUsageAndOptionsOnly) {
  for (const char* algo : {"TNModelTrain", "TNModelApply"}) {
    SCOPED_TRACE(algo);
    ToolResult r = runTool(KESTROVA_BINARY, {"--help", "algo", algo});
    EXPECT_EQ(r.status, 0);
    // The help text is expected on stderr although the exit status is 0.
    EXPECT_NE(r.err.find(std::string("Usage for ") + algo + ": \n driver -r reference.fasta"), std::string::npos);
    EXPECT_NE(r.err.find(std::string("Options for ") + algo + ":\n"), std::string::npos);
  }
}

// A model whose forest document or envelope is damaged is refused at start-up,
// in bounded time, naming the file and the place; OpenCV's YAML reader never
// sees a damaged document (it could spin on one, or read past its end).
TEST_F(TNModelRunTest, DamagedModelFilesAreRefusedInBoundedTime) {
  TempDir dir("tnmodel_damaged");
  const nlohmann::json good = nlohmann::json::parse(payload(dir_->file("t4.model")));
  const std::string doc = good["Models"]["SNP"]["RF"].get<std::string>();
  // Only the SNP forest is replaced, and the payload is sealed again as a valid file. The envelope
  // therefore opens, and the refusal has to come from the check of the forest document.
  auto withForest = [&](const std::string& name, const std::string& forest) {
    nlohmann::json j = good;
    j["Models"]["SNP"]["RF"] = forest;
    const std::string path = dir.file(name);
    EXPECT_TRUE(saveModelFile(path, "##damaged\n", j.dump()));
    return path;
  };
  // The search starts at the middle of the document, so the damage lies deep inside it and much
  // valid text has to be read first.
  const std::size_t quality = doc.find("quality:", doc.size() / 2);
  const std::string sealed = readFile(dir_->file("t4.model"));
  const std::size_t secondLine = sealed.find('\n', sealed.find('\n') + 1) + 1;
  struct Case {
    const char* what;
    std::string model;
    std::string message;
  };
  // The threshold case keeps the text through the first " le:", puts .Nan after it and resumes at
  // the next " }", so the first node of the first tree is hit and the message names tree 0 node 0.
  // The last case removes the whole third line, which damages the sealed key and not the forest.
  const Case cases[] = {
      {"cut inside a quoted value", withForest("quote.model", doc.substr(0, quality) + "quality:\"7., le:"),
       "quote.model: the SNP forest (\"Models\".SNP.RF): forest document line "},
      {"a flow sequence never closed", withForest("open.model", doc.substr(0, doc.rfind(" ]"))),
       "open.model: the SNP forest (\"Models\".SNP.RF): forest document line "},
      {"a threshold that is not a number",
       withForest("nan.model", doc.substr(0, doc.find(" le:") + 4) + ".Nan" + doc.substr(doc.find(" }", doc.find(" le:")))),
       "nan.model: the SNP forest (\"Models\".SNP.RF): Random forest node: tree 0 node 0 split threshold is not "
       "finite"},
      {"a byte that is no base64",
       dir.write("star.model", sealed.substr(0, secondLine + 10) + "*" + sealed.substr(secondLine + 11)),
       "star.model: line 3 column 11: \"*\" is no base64 character"},
      {"a line lost", dir.write("lost.model", sealed.substr(0, secondLine) + sealed.substr(sealed.find('\n', secondLine) + 1)),
       "lost.model: the session key does not open with the built-in key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.file("out.vcf.gz");
    // The program runs under timeout with a limit of 60 seconds. On expiry timeout exits with 124,
    // so the check for status 1 also catches a hang.
    ToolResult r = runTool("/usr/bin/timeout", {"60", KESTROVA_BINARY, "-r", fixture("ref.fa"), "--algo", "TNModelApply",
                                                "-m", c.model, "-v", fixture("calls.vcf.gz"), out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The model has to be refused before the output is opened, so not even an empty file may
    // appear.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
