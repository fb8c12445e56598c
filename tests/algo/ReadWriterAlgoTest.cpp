// ReadWriterAlgoTest.cpp: the ReadWriter algorithm's registration, options and
// their errors, the recorded @PG command line, output format choice and help.
// Whole runs are checked through kestrova in the driver tests.
#include "algo/ReadWriterAlgo.h"

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testutil/Argv.h"
#include "testutil/RunFileCheck.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

// Members are destroyed in reverse order, and that order matters: `reads` is built over the raw
// pointer `input.get()` and `context.reads` is a raw pointer to `reads`, so the handle has to be
// declared before the cache. `dir` comes first and so is removed last, after the input is gone.
struct RunSetup {
  TempDir dir;
  std::unique_ptr<BAMHandle> input;
  std::unique_ptr<ReadCache> reads;
  AlgoContext context;

  // With `withInput` false, `context.reads` is left as AlgoContext makes it: a test can then check
  // the missing input, or put in an input of its own before calling create.
  explicit RunSetup(bool withInput = true) {
    context.commandLine = "kestrova -t 2 -i in.bam";
    if (!withInput) return;
    input = BAMHandle::open(kData + "short.bam", nullptr, true);
    reads = std::make_unique<ReadCache>(std::vector<BAMHandle*>{input.get()},
                                        std::vector<const ReadHeaderModifier*>{});
    context.reads = reads.get();
  }

  // Takes the words by value, so the argument vector is built over this call's own copy, which
  // lives until the factory returns. The algorithm's name is word 0 and counts in argc, as in a
  // main function.
  std::unique_ptr<Algo> create(std::vector<std::string> words) {
    std::vector<char*> argv = argvOf(words);
    return AlgoRegistry::instance().find("ReadWriter")->create(&context, static_cast<int>(words.size()),
                                                                argv.data());
  }
};

// An empty result means that creation succeeded. Only std::invalid_argument is turned into text;
// another exception type escapes and fails the test.
std::string createError(RunSetup& run, const std::vector<std::string>& words) {
  try {
    run.create(words);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ReadWriterAlgoTest, OptionErrors) {
  // RunSetup::create dereferences what find returns, so a lost registration has to end the test
  // here.
  ASSERT_NE(AlgoRegistry::instance().find("ReadWriter"), nullptr);
  RunSetup run;
  EXPECT_EQ(createError(run, {"ReadWriter"}), "ReadWriter: missing output file");
  EXPECT_EQ(createError(run, {"ReadWriter", "a.bam", "b.bam"}), "ReadWriter: extra argument after output");
  EXPECT_EQ(createError(run, {"ReadWriter", "--no_such_option", "a.bam"}), "ReadWriter: unknown option");
  // Only the fact of an error is checked here, not its wording.
  EXPECT_NE(createError(run, {"ReadWriter", "--read_flag_mask", "drop=nonsense", "a.bam"}), "");
  // Compression levels run 0..9; a level without digits was read as 0.
  EXPECT_EQ(createError(run, {"ReadWriter", "--bam_compression", "12", "a.bam"}),
            "Error: ReadWriter: bam_compression val 12 is out of range [0, 9]");
  EXPECT_EQ(createError(run, {"ReadWriter", "--bam_compression", "fast", "a.bam"}),
            "Error: ReadWriter: Invalid bam_compression value fast");
  // The words are valid by themselves, so the error can come only from the context without reads.
  RunSetup noInput(false);
  EXPECT_EQ(createError(noInput, {"ReadWriter", "a.bam"}), "Error: ReadWriter: Missing bam input");
}

TEST(ReadWriterAlgoTest, RecordsTheCommandLineWithoutShards) {
  RunSetup run;
  auto algo = run.create({"ReadWriter", "--bam_compression", "1", "out.bam"});
  auto* rw = static_cast<ReadWriterAlgo*>(algo.get());
  EXPECT_EQ(rw->recordedCommandLine(), "kestrova -t 2 -i in.bam --algo ReadWriter --bam_compression 1 out.bam");
  EXPECT_EQ(rw->outputPath(), "out.bam");

  // Both spellings, `--shard X` and `--shard=X`, are dropped, in the middle and at the end. The
  // blank before the last `--shard chr3` stays and another comes before `--algo`, hence two spaces
  // in the expected text. The output name gives way to a fixed word, so the parts of one run can
  // record the same line.
  run.context.commandLine = "kestrova -t 8 --shard chr1:1-100  -r ref.fa --shard=chr2 -i in.bam --shard chr3";
  algo = run.create({"ReadWriter", "out.bam"});
  EXPECT_EQ(static_cast<ReadWriterAlgo*>(algo.get())->recordedCommandLine(),
            "kestrova -t 8 -r ref.fa -i in.bam  --algo ReadWriter KESTROVA_SHARDED_BAM_OUTPUT");
}

TEST(ReadWriterAlgoTest, OutputFormatAndPath) {
  struct Case {
    std::vector<std::string> words;
    const char* format;  // after init; null when init throws an option error
    const char* error;
  };
  // The rows with `o.CRAM` and `Bam` differ in what they prove: the suffix is matched by case, the
  // option value is not, and the option wins over a `.cram` suffix.
  const Case cases[] = {
      {{"ReadWriter", "o.bam"}, "bam", nullptr},
      {{"ReadWriter", "o.CRAM"}, "bam", nullptr},  // the suffix test is case-sensitive
      {{"ReadWriter", "--output_format", "Bam", "o.cram"}, "bam", nullptr},
      {{"ReadWriter", "--output_format", "sam", "o.bam"}, nullptr, "ReadWriter: Invalid output_format sam"},
      {{"ReadWriter", "-"}, nullptr, "ReadWriter: Don't support using \"-\" as output file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    RunSetup run;
    std::vector<std::string> words = c.words;
    // A bare "-" has to reach the algorithm unchanged to be refused; the other names move into the
    // temporary folder.
    if (words.back() != "-") words.back() = run.dir.file(words.back());
    auto algo = run.create(words);
    if (!c.format) {
      try {
        // Creation accepts these words; the error is raised by init.
        algo->init();
        FAIL();
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), std::string(c.error));
      }
      continue;
    }
    // No reads are passed between init and close, yet both the output and its index must exist.
    // The index name is the whole output name plus `.bai`, so `o.CRAM` gets `o.CRAM.bai`.
    algo->init();
    EXPECT_EQ(static_cast<ReadWriterAlgo*>(algo.get())->outputFormat(), c.format);
    algo->close();
    EXPECT_TRUE(fs::exists(words.back()));
    EXPECT_TRUE(fs::exists(words.back() + ".bai"));
  }

  // CRAM is chosen by suffix or option, and refused clearly by this build.
  RunSetup run;
  auto algo = run.create({"ReadWriter", run.dir.file("o.cram")});
  EXPECT_THROW(algo->init(), std::invalid_argument);
  // The format is settled before init throws, so it can still be read after the failure.
  EXPECT_EQ(static_cast<ReadWriterAlgo*>(algo.get())->outputFormat(), "cram");
  EXPECT_FALSE(fs::exists(run.dir.file("o.cram")));
}

TEST(ReadWriterAlgoTest, HelpMode) {
  RunSetup run(false);
  // The mode must be set before create, which prints the help itself and does not complain about
  // the absent input and output.
  run.context.mode = kModeHelp;
  testing::internal::CaptureStderr();
  auto algo = run.create({"ReadWriter"});
  std::string help = testing::internal::GetCapturedStderr();
  EXPECT_EQ(help.rfind("Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n"
                       "         --algo ReadWriter [algo_options] output.bam\n\nOptions for ReadWriter:\n",
                       0),
            0u)
      << help;
  EXPECT_NE(help.find("--bam_compression"), std::string::npos);
  // The option is accepted, as the format cases show, but is kept out of the help.
  EXPECT_EQ(help.find("output_format"), std::string::npos);
}

// An output naming an input, under another spelling of its path, is refused
// before it is opened: the input keeps every byte.
TEST(ReadWriterAlgoTest, OutputOverAnInputIsRefused) {
  // Starts without the shared input, so that the file at risk is a copy in the temporary folder
  // and not the test data.
  RunSetup run(false);
  const std::string in = run.dir.file("in.bam");
  fs::copy_file(kData + "short.bam", in);
  fs::copy_file(kData + "short.bam.bai", in + ".bai");
  const auto size = fs::file_size(in);
  run.input = BAMHandle::open(in, nullptr, true);
  run.reads = std::make_unique<ReadCache>(std::vector<BAMHandle*>{run.input.get()},
                                          std::vector<const ReadHeaderModifier*>{});
  run.context.reads = run.reads.get();
  // The extra `./` makes the text differ from `in`, so comparing the two paths as plain strings
  // would not find the clash.
  const std::string same = run.dir.file("./in.bam");
  auto algo = run.create({"ReadWriter", same});
  // The run's start-up check, before any init.
  try {
    checkRunFiles(run.context, *algo);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), "ReadWriter: output file " + same + " is also an input file");
  }
  EXPECT_EQ(fs::file_size(in), size);
  // Another file is written as usual.
  algo = run.create({"ReadWriter", run.dir.file("out.bam")});
  algo->init();
  algo->close();
  EXPECT_TRUE(fs::exists(run.dir.file("out.bam.bai")));
}
