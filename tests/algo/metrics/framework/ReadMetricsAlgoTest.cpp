// ReadMetricsAlgoTest.cpp: what the eight read-metric algorithms share: their
// registration, the construction protocol (option, output and input errors,
// the command-line line), help mode and the traversal-only run mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/metrics/framework/ReadMetricsAlgo.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/RunFileCheck.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The path ends in a slash, so fixture names are appended to it directly. It is also used in a
// default argument of RunSetup's constructor.
const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/metrics/";
// Each entry is both the key looked up in the registry and the first word of the argument list, so
// the spelling must be exactly the registered one.
const char* const kNames[] = {"AlignmentStat", "MeanQualityByCycle", "QualDistribution", "GCBias",
                              "InsertSizeMetricAlgo", "HsMetricAlgo", "BaseDistributionByCycle", "QualityYield"};

// The members are destroyed in reverse order, so their order matters: the context with its raw
// pointers goes first, then the cache, then the BAM handle the cache was built on, then the
// reference, and the temporary directory last. Moving a member up or down can leave a pointer to a
// dead object.
struct RunSetup {
  TempDir dir{"metrics_algo"};
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<BAMHandle> input;
  std::unique_ptr<ReadCache> reads;
  AlgoContext context;

  // An input switched off leaves the matching pointer of the context as AlgoContext initialises
  // it. That is how the tests below provoke the missing-input errors and run help mode without
  // data.
  explicit RunSetup(bool withReference = true, bool withReads = true, const std::string& bam = kData + "metrics.bam") {
    // This is the prefix of the command-line line the algorithms write: the tests expect it to be
    // followed by " --algo", the name and the words given to create.
    context.commandLine = "kestrova -t 2";
    if (withReference) {
      reference = std::make_unique<FAHandle>(kData + "metrics.fa");
      context.reference = reference.get();
    }
    if (withReads) {
      input = BAMHandle::open(bam, nullptr, true);
      // The cache takes a plain pointer to the handle, while input keeps the ownership. The second
      // list is empty, so no header modifiers are passed.
      reads = std::make_unique<ReadCache>(std::vector<BAMHandle*>{input.get()},
                                          std::vector<const ReadHeaderModifier*>{});
      context.reads = reads.get();
    }
  }

  // "OUT" and "SUMMARY" in the words stand for files in the directory.
  std::unique_ptr<Algo> create(std::vector<std::string> words) {
    // The words come in by value, so the replacement changes only this copy, and callers can go on
    // using their placeholders. Only a whole word equal to a placeholder is replaced, not a part
    // of a longer path.
    for (std::string& w : words) {
      if (w == "OUT") w = dir.file("out.txt");
      if (w == "SUMMARY") w = dir.file("summary.txt");
    }
    std::vector<char*> argv = argvOf(words);
    // The first word must be a registered name, because the result of find is used unchecked. The
    // words and the pointer array both end with this call, so the algorithm may not keep pointers
    // into them.
    return AlgoRegistry::instance().find(words[0])->create(&context, static_cast<int>(words.size()), argv.data());
  }
};

// The message of the exception that creation or the start-up check of the
// run's files throws, prefixed "invalid: " or "runtime: " by its kind; empty
// when both succeed.
std::string createError(RunSetup& run, const std::vector<std::string>& words) {
  // The two exception kinds are unrelated branches of the standard hierarchy (invalid_argument is
  // a logic_error), so neither handler can hide the other. An exception of another kind passes
  // through and fails the test.
  try {
    std::unique_ptr<Algo> algo = run.create(words);
    // This is reached only when creation succeeded, so an option error is reported before a file
    // error. init is not called here, so what the tests see comes from creation or from this
    // check.
    checkRunFiles(run.context, *algo);
  } catch (const std::invalid_argument& e) {
    return std::string("invalid: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime: ") + e.what();
  }
  return "";
}

}  // namespace

TEST(ReadMetricsAlgoTest, RegisteredInTheMetricsGroupAndTakingUnplacedReads) {
  // One setup serves all names, so the output file and the context's mode must be put back to
  // their starting state on each pass.
  RunSetup run;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    AlgoBuilder* builder = AlgoRegistry::instance().find(name);
    ASSERT_NE(builder, nullptr);
    EXPECT_TRUE(builder->isListed());
    // The previous algorithm's init has left its file here, and the check before init would find
    // it. Removing a file that does not exist is not an error, so the first pass is fine too.
    fs::remove(run.dir.file("out.txt"));
    std::vector<std::string> words = {name};
    // These two algorithms refuse to be created without the options added here; the others need
    // just the output file.
    if (std::string(name) == "GCBias") words.insert(words.end(), {"--summary", "SUMMARY"});
    if (std::string(name) == "HsMetricAlgo") words.insert(words.end(), {"--targets_list", kData + "targets.interval_list"});
    words.push_back("OUT");
    auto algo = run.create(words);
    EXPECT_EQ(algo->builderName(), "Metrics");
    EXPECT_FALSE(algo->skipsUnmappedReads());
    // The file is opened at init, not while the options are read.
    EXPECT_FALSE(fs::exists(run.dir.file("out.txt")));
    algo->init();
    // The expected line is rebuilt from the words with the placeholders replaced again, since
    // create changed only its own copy. For QualityYield it ends in "--algo QualityYield " and the
    // full path of out.txt.
    std::string line = "#KestrovaCommandLine: kestrova -t 2 --algo";
    for (const std::string& w : words)
      line += " " + (w == "OUT" ? run.dir.file("out.txt") : w == "SUMMARY" ? run.dir.file("summary.txt") : w);
    // The file is read while the algorithm is still open, so init must have written the line
    // through to the file already. Comparing the whole text also shows that nothing else has been
    // written by then.
    EXPECT_EQ(readFile(run.dir.file("out.txt")), line + "\n");
    // A sharded run stops at init.
    run.context.mode = kModeSharded;
    try {
      algo->init();
      // ADD_FAILURE records the failure and carries on, so the mode is still reset below and the
      // remaining names are tested under normal conditions.
      ADD_FAILURE() << "sharded mode accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string("Algo ") + name + " does not support sharded traversal mode");
    }
    run.context.mode = kModeNormal;
  }
}

TEST(ReadMetricsAlgoTest, OptionOutputAndInputErrors) {
  const std::string targets = kData + "targets.interval_list";
  TempDir files("metrics_lists");
  // A plain BED line without any @ header, used below to show that such a file is refused as an
  // interval list.
  const std::string bed = files.write("targets.bed", "chr1\t10\t20\n");
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // The wording differs by algorithm: some say "invalid option ?" and others "unknown option", and
  // an option lacking its value, such as a final --adapter_seq, gets the first. Bad arguments give
  // "invalid", while a file that cannot be created gives "runtime" with the system's reason. An
  // empty error means the words are accepted: FALSE in capitals passes for clip_overlapping_reads,
  // whereas True is refused for aligned_reads_only.
  const Case cases[] = {
      {{"AlignmentStat"}, "invalid: AlignmentStat: missing output file"},
      {{"AlignmentStat", "OUT", "more"}, "invalid: AlignmentStat: extra argument after output"},
      {{"AlignmentStat", "--nosuch", "OUT"}, "invalid: AlignmentStat: invalid option ?"},
      {{"AlignmentStat", "--adapter_seq"}, "invalid: AlignmentStat: invalid option ?"},
      {{"MeanQualityByCycle", "--x", "OUT"}, "invalid: MeanQualityByCycle: unknown option"},
      {{"QualDistribution", "-x", "OUT"}, "invalid: QualDistribution: unknown option"},
      {{"InsertSizeMetricAlgo", "--x", "OUT"}, "invalid: InsertSizeMetricAlgo: unknown option"},
      {{"BaseDistributionByCycle", "--pf_reads_only", "yes", "OUT"},
       "invalid: BaseDistributionByCycle: set true or false for argument pf_reads_only"},
      {{"BaseDistributionByCycle", "--aligned_reads_only", "True", "OUT"},
       "invalid: BaseDistributionByCycle: set true or false for argument aligned_reads_only"},
      {{"QualityYield", "--include_secondary", "yes", "OUT"},
       "invalid: QualityYield: set true or false for argument include_secondary"},
      {{"QualityYield", "--x", "OUT"}, "invalid: QualityYield: unknown option"},
      {{"GCBias", "OUT"}, "invalid: GCBias: missing option --summary"},
      {{"GCBias", "--summary", "SUMMARY"}, "invalid: GCBias: missing output file"},
      {{"GCBias", "--bad", "OUT"}, "invalid: GCBias: invalid option ?"},
      {{"GCBias", "--summary", "/no/such/dir/s.txt", "OUT"},
       "runtime: GCBias: cannot create summary /no/such/dir/s.txt: No such file or directory"},
      {{"HsMetricAlgo", "OUT"}, "invalid: HsMetricAlgo: missing options --targets_list and --baits_list"},
      {{"HsMetricAlgo", "--targets_list", targets, "--clip_overlapping_reads", "yes", "OUT"},
       "invalid: HsMetricAlgo: clip_overlapping_reads possible values: {true, false} "},
      {{"HsMetricAlgo", "--targets_list", targets, "--clip_overlapping_reads", "FALSE", "OUT"}, ""},
      {{"HsMetricAlgo", "--targets_list", "/no/such.interval_list", "OUT"},
       "invalid: HsMetricAlgo: cannot open interval list file /no/such.interval_list"},
      {{"HsMetricAlgo", "--targets_list", bed, "OUT"}, "invalid: HsMetricAlgo: invalid interval list file " + bed},
      {{"HsMetricAlgo", "--targets_list", targets, "/no/such/dir/hs.txt"},
       "runtime: HsMetricAlgo: cannot create output file /no/such/dir/hs.txt: No such file or directory"},
      {{"QualityYield", "/no/such/dir/qy.txt"},
       "runtime: QualityYield: cannot create output file /no/such/dir/qy.txt: No such file or directory"},
  };
  for (const Case& c : cases) {
    // A fresh setup for each case gives it its own directory and context, so no case sees files
    // left by another.
    RunSetup run;
    std::string expected = c.error;
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    EXPECT_EQ(createError(run, c.words), expected);
  }

  // The inputs, in the order the checks make.
  RunSetup noReference(false, true), neither(false, false), noReads(true, false);
  EXPECT_EQ(createError(noReference, {"QualityYield", "OUT"}), "invalid: Error: QualityYield: Missing reference");
  // With both inputs absent a single message names both, rather than stopping at the reference.
  EXPECT_EQ(createError(neither, {"AlignmentStat", "OUT"}),
            "invalid: Error: AlignmentStat: Missing reference and bam input");
  EXPECT_EQ(createError(noReads, {"InsertSizeMetricAlgo", "OUT"}),
            "invalid: Error: InsertSizeMetricAlgo: Missing bam input");
}

// Opening an output empties it, so one that is an input, the reference, an
// interval list or the other output of the run is refused before it is opened.
TEST(ReadMetricsAlgoTest, OutputsThatWouldEmptyAnInputAreRefused) {
  // The BAM file and the interval list are copied because they are named as outputs below: if the
  // refusal failed, the copies would be emptied and not the fixtures. The index goes along under
  // the matching name.
  TempDir copies("metrics_inputs");
  for (const char* name : {"metrics.bam", "metrics.bam.bai", "targets.interval_list"})
    fs::copy_file(kData + name, copies.file(name));
  const std::string bam = copies.file("metrics.bam"), targets = copies.file("targets.interval_list");
  // The sizes are taken before any run is created, as the baseline for the comparison at the end.
  const auto bamSize = fs::file_size(bam), targetsSize = fs::file_size(targets);
  RunSetup run(true, true, bam);
  EXPECT_EQ(createError(run, {"QualityYield", bam}), "invalid: QualityYield: output file " + bam + " is also an input file");
  EXPECT_EQ(createError(run, {"AlignmentStat", kData + "metrics.fa"}),
            "invalid: AlignmentStat: output file " + kData + "metrics.fa is also an input file");
  EXPECT_EQ(createError(run, {"HsMetricAlgo", "--targets_list", targets, targets}),
            "invalid: HsMetricAlgo: output file " + targets + " is also an input file");
  // Both placeholders are the same word and so become the same path, which is the clash between
  // the two outputs.
  EXPECT_EQ(createError(run, {"GCBias", "--summary", "OUT", "OUT"}),
            "invalid: GCBias: the summary file is the output file " + run.dir.file("out.txt"));
  // The message alone would not show whether the file had been opened first; an unchanged size
  // shows it was not truncated.
  EXPECT_EQ(fs::file_size(bam), bamSize);
  EXPECT_EQ(fs::file_size(targets), targetsSize);
}

// A depth cap must leave room in 16-bit depths and give the histogram an
// entry at least; numbers beyond them are refused, not wrapped.
TEST(ReadMetricsAlgoTest, CoverageCapOutsideItsRangeIsRefused) {
  const std::string targets = kData + "targets.interval_list";
  // 32768 is the first value above the largest signed 16-bit number. 70000 would wrap to 4464
  // (70000 - 65536) in 16 bits and look like a valid cap, so the range has to be checked before
  // any narrowing.
  for (const char* cap : {"0", "-5", "32768", "70000"}) {
    RunSetup run;
    EXPECT_EQ(createError(run, {"HsMetricAlgo", "--targets_list", targets, "--coverage_cap", cap, "OUT"}),
              std::string("invalid: HsMetricAlgo: coverage_cap must be between 1 and 32767, not ") + cap);
  }
  // Text that is not wholly a number gets a different message from a number out of range; 50x must
  // not be read as 50.
  for (const char* cap : {"abc", "50x"}) {
    RunSetup run;
    EXPECT_EQ(createError(run, {"HsMetricAlgo", "--targets_list", targets, "--coverage_cap", cap, "OUT"}),
              std::string("invalid: Error: HsMetricAlgo: Invalid coverage_cap value ") + cap);
  }
  // Both ends of the range belong to it.
  for (const char* cap : {"1", "32767"}) {
    RunSetup run;
    EXPECT_EQ(createError(run, {"HsMetricAlgo", "--targets_list", targets, "--coverage_cap", cap, "OUT"}), "");
  }
}

// Qualities lie in 0..255, and a value without digits is refused rather
// than read as 0.
TEST(ReadMetricsAlgoTest, QualityThresholdsWithoutDigitsOrOutOfRangeAreRefused) {
  const std::string targets = kData + "targets.interval_list";
  struct Case {
    const char* option;
    const char* value;
    const char* error;  // empty: accepted
  };
  // 256 and -1 lie just outside the range, and 0 and 255 are its accepted ends.
  const Case cases[] = {
      {"--min_map_qual", "abc", "invalid: Error: HsMetricAlgo: Invalid min_map_qual value abc"},
      {"--min_map_qual", "256", "invalid: Error: HsMetricAlgo: min_map_qual val 256 is out of range [0, 255]"},
      {"--min_map_qual", "-1", "invalid: Error: HsMetricAlgo: min_map_qual val -1 is out of range [0, 255]"},
      {"--min_base_qual", "", "invalid: Error: HsMetricAlgo: Invalid min_base_qual value "},
      {"--min_base_qual", "300", "invalid: Error: HsMetricAlgo: min_base_qual val 300 is out of range [0, 255]"},
      {"--min_map_qual", "0", ""},
      {"--min_base_qual", "255", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    RunSetup run;
    EXPECT_EQ(createError(run, {"HsMetricAlgo", "--targets_list", targets, c.option, c.value, "OUT"}), c.error);
  }
}

TEST(ReadMetricsAlgoTest, TargetListsMustMatchTheReference) {
  RunSetup run;
  // The header gives chr2 a length of 2001, which differs from the reference's, so the mismatch is
  // in the contig list and not in the interval itself.
  const std::string other = run.dir.write("other.interval_list",
                                          "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:4000\n@SQ\tSN:chr2\tLN:2001\nchr1\t1\t10\t+\tx\n");
  // The capture spans both calls below, so the final check holds if either of them prints the
  // detail about chr2; the exception's message does not carry it.
  testing::internal::CaptureStderr();
  // The same bad list is given once as targets and once as baits, each time beside a good one, so
  // the message must name the list at fault. The second call also puts the baits option first.
  EXPECT_EQ(createError(run, {"HsMetricAlgo", "--targets_list", other, "--baits_list", kData + "targets.interval_list", "OUT"}),
            "runtime: HsMetricAlgo: the contig lists in target list and reference file are not matched");
  EXPECT_EQ(createError(run, {"HsMetricAlgo", "--baits_list", other, "--targets_list", kData + "targets.interval_list", "OUT"}),
            "runtime: HsMetricAlgo: the contig lists in baits list and reference file are not matched");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("different length for contig chr2"), std::string::npos);
}

// An empty word is written as '' by AlignmentStat and as a lone blank by the
// others, on the first line of every file they write.
TEST(ReadMetricsAlgoTest, EmptyWordsOnTheCommandLine) {
  RunSetup run;
  // The algorithm is a temporary and is destroyed at the end of this statement, so the file is
  // read after it is gone.
  run.create({"AlignmentStat", "--adapter_seq", "", "OUT"})->init();
  EXPECT_EQ(readFile(run.dir.file("out.txt")),
            "#KestrovaCommandLine: kestrova -t 2 --algo AlignmentStat --adapter_seq '' " + run.dir.file("out.txt") + "\n");
  run.create({"GCBias", "--accum_level", "", "--summary", "SUMMARY", "OUT"})->init();
  // The two blanks after --accum_level are the separators before and after the empty word; with
  // one blank the comparison would fail.
  const std::string line = "#KestrovaCommandLine: kestrova -t 2 --algo GCBias --accum_level  --summary " +
                           run.dir.file("summary.txt") + " " + run.dir.file("out.txt") + "\n";
  EXPECT_EQ(readFile(run.dir.file("out.txt")), line);
  EXPECT_EQ(readFile(run.dir.file("summary.txt")), line);
}

TEST(ReadMetricsAlgoTest, HelpModePrintsUsageAndWritesNothing) {
  struct Case {
    const char* name;
    const char* usageEnd;  // the usage's last line
    const char* option;    // an option of the help, or null when it has none
  };
  const Case cases[] = {
      {"AlignmentStat", "--algo AlignmentStat [algo_options] aln_metrics.txt\n\n", "--adapter_seq"},
      {"MeanQualityByCycle", "--algo MeanQualityByCycle mq_metrics.txt\n\n", nullptr},
      {"QualDistribution", "--algo QualDistribution qd_metrics.txt\n\n", nullptr},
      {"GCBias", "--algo GCBias --summary gc_summary.txt gc_metrics.txt\n\n", "--also_ignore_duplicates"},
      {"InsertSizeMetricAlgo", "\t\t  --algo InsertSizeMetricAlgo is_metrics\n\n", nullptr},
      {"HsMetricAlgo", "         hs_metrics.txt\n\n", "--coverage_cap"},
      {"BaseDistributionByCycle", "--algo BaseDistributionByCycle bd_metrics.txt\n\n", "--pf_reads_only"},
      {"QualityYield", "--algo QualityYield qy_metrics.txt\n\n", "--include_supplementary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither input is given, so creation succeeds only if help mode comes before the
    // missing-input checks.
    RunSetup run(false, false);
    run.context.mode = kModeHelp;
    // The capture must start before create, because the usage is printed during construction.
    testing::internal::CaptureStderr();
    auto algo = run.create({c.name, "OUT"});
    const std::string help = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this tests that the help
    // begins with the given text.
    EXPECT_EQ(help.rfind(std::string("Usage for ") + c.name + ":\n  driver -i input.bam -r reference.fasta", 0), 0u);
    const std::string heading = std::string("Options for ") + c.name + ":\n";
    if (c.option) {
      // Joining the usage's last line and the heading in one search shows that the options follow
      // directly, with nothing between them.
      EXPECT_NE(help.find(std::string(c.usageEnd) + heading), std::string::npos) << help;
      EXPECT_NE(help.find(c.option), std::string::npos) << help;
    } else {
      // Without options the usage must be the end of the help. The distance from its last
      // occurrence to the end must equal its own length: a 40-character ending in a 200-character
      // help has to start at 160.
      EXPECT_EQ(help.size() - help.rfind(c.usageEnd), std::string(c.usageEnd).size()) << help;
    }
    // The usual calls still have to be harmless after help was printed: they run without inputs
    // and must not create the output file.
    algo->init();
    algo->close();
    EXPECT_FALSE(fs::exists(run.dir.file("out.txt")));
  }
}
