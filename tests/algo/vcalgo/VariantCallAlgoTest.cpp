// VariantCallAlgoTest.cpp: the helpers and settings of the variant-caller base
// (assembly words, GQ bands, variant kinds, priors, split groups, the model
// option, the command-line entry) and its init failures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "algo/AlgoContext.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFSplitWriter.h"
#include "readdata/vcf/VCFWriter.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Helpers such as parseGQBands are checked by direct calls, and the base class through BareCaller,
// a minimal concrete subclass whose newEngine returns null because no test here processes reads. A
// caller is built on an AlgoContext declared before it, which therefore outlives it. Tests fill
// public fields such as outputPath, samples or dbsnpPath first and then call init, which acts on
// them; close comes before an output is read back. Failures are checked by exception type and
// often by message, taken from the exception or from captured stderr.
class BareCaller : public VariantCallAlgo {
 public:
  explicit BareCaller(AlgoContext* c, const std::string& name = "Bare") : VariantCallAlgo(c, name) {}
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext*, int) override { return nullptr; }
};

}  // namespace

TEST(VariantCallAlgoTest, AssemblyWords) {
  // The first path holds both hg19 and b37, and hg19 wins. The second gives hg38 without
  // containing that word, and a path with no known word gives "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"/ref/hg19_b37.fa", "hg19"}, {"/ref/GRCh38_h38.fa", "hg38"}, {"/ref/x.fa", "unknown"},
      {"human_g1k_v37.fasta", "b37"}, {"hg18.fa", "hg18"}, {"b36.fa", "b36"}, {"hg38.fa", "hg38"},
  };
  for (const auto& [path, word] : cases) EXPECT_STREQ(guessAssembly(path), word) << path;
}

TEST(VariantCallAlgoTest, GqBands) {
  std::vector<std::int32_t> b;
  // A range leaves out its upper end: 1-60 gives 1 to 59, and 60-99/10 gives 60, 70, 80 and 90.
  // With 99 and the closing INT_MAX that makes 59 + 4 + 1 + 1 = 65 bounds.
  ASSERT_TRUE(parseGQBands(b, "1-60,60-99/10,99"));
  ASSERT_EQ(b.size(), 65u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[58], 59);
  EXPECT_EQ(std::vector<std::int32_t>(b.begin() + 59, b.end()),
            (std::vector<std::int32_t>{60, 70, 80, 90, 99, INT_MAX}));
  ASSERT_TRUE(parseGQBands(b, "99"));
  EXPECT_EQ(b, (std::vector<std::int32_t>{99, INT_MAX}));
  // The last bound is already INT_MAX, so no second one is appended.
  ASSERT_TRUE(parseGQBands(b, "5,2147483647"));
  EXPECT_EQ(b, (std::vector<std::int32_t>{5, INT_MAX}));
  // A null list gives one band without limits, and the bounds left in b by the last call are
  // dropped.
  ASSERT_TRUE(parseGQBands(b, nullptr));
  EXPECT_EQ(b, std::vector<std::int32_t>{INT_MAX});
  // In turn: a bound below 1, falling bounds, an empty range, a zero step, no number, and an empty
  // item.
  for (const char* bad : {"0", "10,5", "5-5", "1-9/0", "x", "1,,2"}) EXPECT_FALSE(parseGQBands(b, bad)) << bad;
  // Each bound is its whole text: these read as their leading digits ("10abc"
  // as the band 10, "1-6O" as 1-6), past int as a wrapped number.
  for (const char* bad : {"10abc", "1-6O", "1-60/10x", "5/3", "5-", "1- 60", " 5", "+5", "1-4294967306",
                          "1-60/4294967297"})
    EXPECT_FALSE(parseGQBands(b, bad)) << bad;
  // The list fails at 2, before the closing INT_MAX is added, so a caller must not use b after a
  // false return.
  EXPECT_FALSE(parseGQBands(b, "3,4,2"));
  EXPECT_EQ(b, (std::vector<std::int32_t>{3, 4}));  // bounds before the bad item stay
}

TEST(VariantCallAlgoTest, VariantKinds) {
  Allele A("A", 1), AC("AC", 2);
  struct Case {
    Allele ref;
    std::vector<Allele> alts;
    int type;
  };
  Allele empty("G", 1);
  // The length is cleared after construction, giving an ALT of no bases, which counts as no
  // variant.
  empty.length = 0;
  // The kinds are bits: 1 for a single-base change, 2 for a change of length, 4 for several bases
  // replaced by as many, 8 for an ALT with a leading or trailing dot. Several ALTs are combined,
  // so G (1) with AT (2) gives 3. An ALT equal to REF adds nothing, while <NON_REF> alone gives 1.
  const Case cases[] = {
      {A, {Allele("G", 1)}, 1},          {A, {Allele("AT", 2)}, 2},
      {AC, {Allele("GT", 2)}, 4},        {A, {Allele(".A", 2)}, 8},
      {A, {Allele("A.", 2)}, 8},         {A, {Allele("A", 1)}, 0},
      {A, {empty}, 0},                   {A, {Allele("G", 1), Allele("AT", 2)}, 3},
      {A, {Allele("<NON_REF>", 9)}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(getVarType(c.ref, c.alts), c.type);
}

TEST(VariantCallAlgoTest, PriorsOfTheTotalAltCount) {
  AlleleCountPriors p;
  // Count i has the prior 0.001 / i and count 0 takes what is left: 1 - (0.001 + 0.0005) = 0.9985.
  const std::vector<double>& two = p.getLog10Priors(2, true);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_DOUBLE_EQ(two[0], std::log10(0.9985));
  EXPECT_DOUBLE_EQ(two[1], std::log10(0.001));
  EXPECT_DOUBLE_EQ(two[2], std::log10(0.0005));
  // The addresses are compared, not the values: a repeated request must return the stored vector,
  // so references held by callers stay good.
  EXPECT_EQ(&p.getLog10Priors(2, true), &two);
  // With no chromosomes, count 0 is certain, and log10(1) is 0.
  EXPECT_EQ(p.getLog10Priors(0, true), std::vector<double>{0});
  // The false flag selects a different rate, 0.000125 in place of 0.001.
  EXPECT_DOUBLE_EQ(p.getLog10Priors(1, false)[1], std::log10(0.000125));
  // For four chromosomes the priors of counts 1 to 4 sum to 0.5 x (1 + 1/2 + 1/3 + 1/4) = 1.04,
  // which leaves less than nothing for count 0. The sum reaches 1 at a rate of 0.48, the limit in
  // the message.
  p.snpHeterozygosity = 0.5;
  testing::internal::CaptureStderr();
  EXPECT_THROW(p.getLog10Priors(4, true), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The heterozygosity value is set too high, please reduce it to below 0.48\n");
  // The rate is still 0.5 from above, so the expected values are 5000 and 2500; moving this block
  // before that assignment would change them.
  p.computePseudoCounts();
  EXPECT_DOUBLE_EQ(p.refPseudoCount, 0.5 / 0.0001);
  EXPECT_DOUBLE_EQ(p.snpPseudoCount, 0.5 * 5000);
}

TEST(VariantCallAlgoTest, SplitConfiguration) {
  TempDir dir;
  AlgoContext run;
  BareCaller a(&run);
  // A line that starts with a tab continues the group above it, so s3 joins GA. The trailing tab
  // after s2, the blank line and the doubled tab before s4 add no empty names.
  a.loadSplitConfig(dir.write("split.txt", "# groups\nGA\ts1\ts2\t\n\ts3\n\nGB\t\ts4\n").c_str());
  EXPECT_EQ(a.splitGroups, (std::map<std::string, std::vector<std::string>>{
                               {"GA", {"s1", "s2", "s3"}}, {"GB", {"s4"}}}));
  BareCaller comments(&run);
  comments.loadSplitConfig(dir.write("c.txt", "# only\n#comments\n").c_str());
  EXPECT_TRUE(comments.splitGroups.empty());
  BareCaller bad(&run);
  testing::internal::CaptureStderr();
  EXPECT_THROW(bad.loadSplitConfig(dir.write("b.txt", "# c\n#c\n\ts1\n").c_str()), std::invalid_argument);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Bare: Missing split group name at line 3 in file " + dir.file("b.txt") + "\n");
  EXPECT_THROW(bad.loadSplitConfig(dir.file("missing.txt").c_str()), std::invalid_argument);

  // Every problem is reported before the one exception.
  VCFHeader header;
  for (const char* s : {"s1", "s2", "s3"}) header.addSample(s);
  // The map is walked in path order, so g1.vcf claims s1 first and the clash is reported at
  // g2.vcf, with g1.vcf named second.
  std::map<std::string, std::vector<std::string>> groups{
      {dir.file("g1.vcf"), {"s1", "s9"}}, {dir.file("g2.vcf"), {"s1"}}, {dir.file("g3.vcf"), {}}};
  GenomeIndex::Param param;
  param.format = "vcf";
  testing::internal::CaptureStderr();
  EXPECT_THROW(createVCFWriter("Bare", dir.file("o.vcf"), groups, header, param), std::invalid_argument);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Bare: unknown sample name 's9' in split group '" + dir.file("g1.vcf") + "'\n"),
            std::string::npos);
  EXPECT_NE(err.find("Bare: sample name 's1' in both split group '" + dir.file("g2.vcf") + "' and '" +
                     dir.file("g1.vcf") + "'\n"),
            std::string::npos);
  EXPECT_NE(err.find("Bare: empty split group '" + dir.file("g3.vcf") + "'\n"), std::string::npos);
  EXPECT_NE(err.find("Bare: sample name 's2' not in any split group\n"), std::string::npos);
  EXPECT_NE(err.find("Bare: sample name 's3' not in any split group\n"), std::string::npos);
  // A sharded process writes one unsplit partial output.
  param.fullIndex = true;
  // The groups refused above are accepted once fullIndex is set, and the result is not a split
  // writer.
  std::unique_ptr<VCFWriter> w = createVCFWriter("Bare", dir.file("p.vcf"), groups, header, param);
  EXPECT_EQ(dynamic_cast<VCFSplitWriter*>(w.get()), nullptr);
  w->close();
}

TEST(VariantCallAlgoTest, ModelOptionRewritesTheArguments) {
  AlgoContext run;
  BareCaller a(&run);
  std::vector<std::string> words{"Bare", "--model", "m.model", "out.vcf"};
  std::vector<char*> argv = argvOf(words);
  int argc = 4;
  char** av = argv.data();
  // The two words "--model m.model" go out and "--call_conf" and "20" come in right after the
  // algorithm's name, so argc is 4 again. Both argc and av are updated in place.
  a.applyModelPayload(R"({"algo_name":"Bare","model_ID":"M1","algo_param":"--call_conf 20"})",
                      "m.model", argc, av);
  ASSERT_EQ(argc, 4);
  EXPECT_EQ(std::vector<std::string>(av, av + argc),
            (std::vector<std::string>{"Bare", "--call_conf", "20", "out.vcf"}));
  // The rewritten array ends in a null pointer, as main's argv does.
  EXPECT_EQ(av[argc], nullptr);
  EXPECT_EQ(a.modelId, "M1");
  EXPECT_EQ(a.modelPath, "m.model");
  int index = 0;
  EXPECT_STREQ(a.header.findLine("KestrovaModelID", index), "M1");

  BareCaller b(&run);
  std::vector<std::string> w2{"Bare", "--model=m.model", "out.vcf"};
  std::vector<char*> argv2 = argvOf(w2);
  argc = 3;
  av = argv2.data();
  // The joined form is a single word, so argc drops from 3 to 2. An empty object is accepted:
  // algo_name is compared only when it is there.
  b.applyModelPayload("{}", "m.model", argc, av);
  EXPECT_EQ(std::vector<std::string>(av, av + argc), (std::vector<std::string>{"Bare", "out.vcf"}));
  EXPECT_THROW(b.applyModelPayload(R"({"algo_name":"Other"})", "m.model", argc, av),
               std::invalid_argument);
  // Payloads that open but are not bundles are refused naming the file.
  for (const char* payload : {"not json", "[1, 2]", R"({"algo_param": 5})", R"({"model_ID": null})"}) {
    SCOPED_TRACE(payload);
    try {
      b.applyModelPayload(payload, "m.model", argc, av);
      // ADD_FAILURE lets the loop go on to the remaining payloads, where FAIL would return from
      // the test.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Error: Bare: Failed to load from model file m.model");
    }
  }

  // A model ID that would break the output's header line.
  for (const char* payload : {R"({"model_ID": "M1\n##INFO=<ID=X>"})", R"({"model_ID": "M\u0000"})"}) {
    SCOPED_TRACE(payload);
    BareCaller c(&run);
    try {
      c.applyModelPayload(payload, "m.model", argc, av);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // rfind with position 0 tests how the message starts; the text after the M is left open.
      EXPECT_EQ(std::string(e.what()).rfind("Error: Bare: Failed to load from model file m.model: its model_ID \"M", 0),
                0u)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("holds a control byte"), std::string::npos) << e.what();
    }
    int at = 0;
    // A refused ID must leave no line in the header.
    EXPECT_EQ(c.header.findLine("KestrovaModelID", at), nullptr);
  }

  // The real option: a missing name, and a file that cannot be loaded.
  std::vector<std::string> w3{"Bare", "out.vcf", "--model"};
  std::vector<char*> argv3 = argvOf(w3);
  argc = 3;
  av = argv3.data();
  try {
    b.applyModelOption(argc, av);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Bare: Missing model file name"), std::string::npos);
  }
  // Here the name is present but empty, so the run gets as far as opening the file and reports a
  // load failure, not a missing name.
  std::vector<std::string> w4{"Bare", "--model=", "out.vcf"};
  std::vector<char*> argv4 = argvOf(w4);
  argc = 3;
  av = argv4.data();
  testing::internal::CaptureStderr();
  try {
    b.applyModelOption(argc, av);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Bare: Failed to load from model file "), std::string::npos);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open model file"), std::string::npos);
  // No model option: nothing changes.
  std::vector<std::string> w5{"Bare", "out.vcf"};
  std::vector<char*> argv5 = argvOf(w5);
  argc = 2;
  av = argv5.data();
  b.applyModelOption(argc, av);
  // The pointer itself is compared: without the option the caller's own array stays in use.
  EXPECT_EQ(av, argv5.data());
}

TEST(VariantCallAlgoTest, CommandLineEntryIsReadableByHtslib) {
  TempDir dir;
  AlgoContext run;
  run.commandLine = "kestrova -r ref.fa";
  BareCaller a(&run);
  a.outputPath = dir.file("cmd.vcf");
  a.header.addEntry("contig", "c1", "length", "100", nullptr);
  // Inside a quoted header value the quote and the backslash need a backslash before them; the
  // comma can stay as it is.
  std::vector<std::string> words{"Bare", "--annotation", "a\"b\\c,d", "out.vcf"};
  std::vector<char*> argv = argvOf(words);
  a.recordCommandLine(4, argv.data());
  a.init();
  a.close();
  std::string header = commandOutput("bcftools view -h " + a.outputPath);
  EXPECT_NE(header.find("CommandLine=\"kestrova -r ref.fa --algo Bare --annotation a\\\"b\\\\c,d out.vcf\">"),
            std::string::npos)
      << header;
  // The match stops at the opening quote of Date because its value changes from run to run.
  EXPECT_NE(header.find("##KestrovaCommandLine.Bare=<ID=Bare,Version=\"kestrova-genomics-201808.07\",Date=\""),
            std::string::npos);
}

TEST(VariantCallAlgoTest, InitFailures) {
  TempDir dir;
  AlgoContext run;
  // gVCF output is refused both without a sample and with two.
  for (int samples : {0, 2}) {
    BareCaller a(&run);
    a.outputPath = dir.file("g.vcf");
    a.emitMode = VariantCallAlgo::kEmitGvcf;
    for (int i = 0; i < samples; ++i) a.samples.push_back("s" + std::to_string(i));
    EXPECT_THROW(a.init(), std::invalid_argument) << samples;
  }
  AlgoContext passthru;
  passthru.mode = kModePassthru;
  BareCaller noMerge(&passthru);
  // In passthru mode init calls mergeAction, and calling an empty std::function throws
  // bad_function_call.
  EXPECT_THROW(noMerge.init(), std::bad_function_call);
  BareCaller merge(&passthru);
  bool ran = false;
  merge.mergeAction = [&] { ran = true; };
  merge.init();
  EXPECT_TRUE(ran);
  // Passthru init runs the merge and opens no writer, so no outputPath is needed here.
  EXPECT_EQ(merge.writer, nullptr);
}

TEST(VariantCallAlgoTest, ReferenceLinesDbsnpContigsAndProperties) {
  TempDir dir;
  const std::string fa = dir.write("ref_hg19.fa", ">c1\nACGTACGTAC\n>c2\nACGTA\n");
  commandOutput("samtools faidx " + fa);
  FAHandle reference(fa);
  AlgoContext run;
  // The reference has to be set before the caller is built: the contig and reference lines are
  // checked below before any init.
  run.reference = &reference;
  BareCaller a(&run);
  int index = 0;
  const VCFHeaderEntry* c1 = a.header.findEntry("contig", "c1", index);
  ASSERT_NE(c1, nullptr);
  // The length is that of c1's sequence, and the assembly word comes from "hg19" in the file's
  // name.
  EXPECT_EQ(c1->attrs, (std::vector<std::string>{"length=10", "assembly=hg19"}));
  index = 0;
  EXPECT_EQ(std::string(a.header.findLine("reference", index)), "file://" + fa);

  // A dbSNP file whose contig disagrees with the reference is refused.
  const std::string vcf = dir.write("db.vcf",
                                    "##fileformat=VCFv4.2\n##contig=<ID=c1,length=99>\n"
                                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                    "c1\t2\trs1\tC\tT\t.\t.\t.\n");
  // bgzip replaces db.vcf with db.vcf.gz, and tabix can index only the compressed file, so the
  // order matters.
  commandOutput("bgzip " + vcf + " && tabix -p vcf " + vcf + ".gz");
  a.outputPath = dir.file("out.vcf");
  // The file declares c1 with length 99 while the reference has 10, which makes init throw.
  a.dbsnpPath = vcf + ".gz";
  testing::internal::CaptureStderr();
  try {
    a.init();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Bare: contigs in vcf " + vcf +
                                         ".gz are not compatible with the reference"),
              std::string::npos);
  }
  // The text is dropped, but the capture must be ended because GoogleTest allows one stderr
  // capture at a time.
  testing::internal::GetCapturedStderr();

  BareCaller b(&run);
  b.outputPath = dir.file("ok.vcf");
  b.init();
  b.close();
  b.inputFiles = {fa};
  RunProperties props;
  // The sizes are taken after close, when the output is complete.
  b.addProperties(props);
  // The FASTA has 4 + 11 + 4 + 6 = 25 bytes, newlines included. The output's size is only checked
  // to be above zero, as its header text can vary.
  EXPECT_EQ(props["input file size"], std::vector<std::string>{"25"});
  EXPECT_EQ(props["output file size"].size(), 1u);
  EXPECT_GT(std::stol(props["output file size"][0]), 0);
}
