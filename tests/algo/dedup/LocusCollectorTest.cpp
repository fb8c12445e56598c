// LocusCollectorTest.cpp: LocusCollector's registration, options and their
// errors, help, run modes, and how its engine cuts a shard into write
// ranges and read lists. Whole runs are in LocusCollectorRunTest.
#include "algo/dedup/LocusCollector.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/dedup/DedupTestReads.h"
#include "readdata/ref/Interval.h"
#include "readdata/ref/IntervalList.h"
#include "testutil/Argv.h"
#include "testutil/RunFileCheck.h"

using namespace deduptest;

namespace {

// Drives LocusCollector the way a command line would, then checks what comes out: error texts,
// parsed settings, usage text and the windows its engine cuts. CollectorSetup owns the temporary
// directory, the optional cached BAM and the context that holds a raw pointer to that cache, so an
// algorithm or engine built from it must not be used after it. Option tests go through create() or
// error(). The window test swaps in an engine that logs each processReads() call, and must keep
// the order beginShard(), then advance() and process() per window, then endShard().
struct CollectorSetup {
  TempDir dir{"locus_collector"};
  std::unique_ptr<CachedBam> bam;
  AlgoContext context;

  explicit CollectorSetup(const std::vector<std::string>& records = {}, bool withInput = true) {
    if (!withInput) return;
    bam = std::make_unique<CachedBam>(writeBam(dir, "in", records));
    context.reads = bam->cache.get();
    context.tempDir = dir.path();
  }

  // Taken by value so the algorithm's name can be put in as argv[0]; the count passed on includes
  // it.
  std::unique_ptr<Algo> create(std::vector<std::string> words) {
    words.insert(words.begin(), "LocusCollector");
    std::vector<char*> argv = argvOf(words);
    return AlgoRegistry::instance().find("LocusCollector")->create(&context, static_cast<int>(words.size()),
                                                                    argv.data());
  }

  // Returns the message of an invalid_argument from creation or the file check, and an empty
  // string when both pass. Other exception types escape and fail the test.
  std::string error(const std::vector<std::string>& words) {
    try {
      std::unique_ptr<Algo> algo = create(words);
      // The run's start-up check of what its algorithms read and write.
      checkRunFiles(context, *algo);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }
};

// Logs each window's write range and read list.
class LoggingEngine : public LocusCollector::Engine {
 public:
  using LocusCollector::Engine::Engine;
  // One entry looks like "1400-2300:r1299,r1399", with the names in list order.
  void processReads(std::uint32_t writeStart, std::uint32_t writeEnd, const std::list<Read*>& reads) override {
    std::string names;
    for (const Read* r : reads) names += std::string(names.empty() ? "" : ",") + r->name;
    log.push_back(std::to_string(writeStart) + "-" + std::to_string(writeEnd) + ":" + names);
  }
  std::vector<std::string> log;
};

}  // namespace

TEST(LocusCollectorTest, OptionErrors) {
  CollectorSetup run;
  EXPECT_EQ(run.error({}), "LocusCollector: missing output file");
  EXPECT_EQ(run.error({"--fun", "score_info"}), "LocusCollector: missing output file");
  EXPECT_EQ(run.error({"a.gz", "b.gz"}), "LocusCollector: extra argument after output");
  EXPECT_EQ(run.error({"--fun", "dedup", "a.gz"}), "LocusCollector: unknown function dedup");
  EXPECT_EQ(run.error({"--fixmate", "--block_size", "7", "--fun", "fixmate", "a.gz"}), "");
  // Uses the BAM's own path as the output, so the clash shows only once the run's files are
  // compared.
  EXPECT_EQ(run.error({run.bam->input->path()}),
            "LocusCollector: output file " + run.bam->input->path() + " is also an input file");

  CollectorSetup noInput({}, false);
  EXPECT_EQ(noInput.error({"a.gz"}), "Error: LocusCollector: Missing bam input");

  // Intervals are refused before any option is looked at.
  IntervalList intervals;
  // The list is empty: having one set is enough to be refused, whatever it holds.
  run.context.intervals = &intervals;
  EXPECT_EQ(run.error({"--fun", "nonsense"}), "LocusCollector: interval not supported.");
}

TEST(LocusCollectorTest, SettingsAndModes) {
  struct Case {
    std::vector<std::string> words;
    std::uint32_t ahead, behind, mask;
    std::int32_t thr, reduce, fixmate;
  };
  // Zero or negative distances leave the defaults of 600 and 1200. Unless given, readbehind is
  // twice readahead (100 gives 200), while an explicit 150 survives a later readahead of 50.
  // Doubling 2000000000 stops at 2147483647 instead of wrapping. In the fixmate column, --fixmate
  // counts 1 and --fun fixmate counts 2, so both give 3; a later --fun score_info takes the 2
  // back. Any nonzero fixmate drops the 0xC bits (read or mate unmapped) from the mask.
  const Case cases[] = {
      {{"out.gz"}, 600, 1200, 0x90C, 600, 1, 0},
      {{"--readahead", "0", "--readbehind", "-5", "out.gz"}, 600, 1200, 0x90C, 600, 1, 0},
      {{"--readahead", "100", "out.gz"}, 100, 200, 0x90C, 600, 1, 0},
      {{"--readahead", "100", "--readbehind", "150", "--readahead", "50", "out.gz"}, 50, 150, 0x90C, 600, 1, 0},
      {{"--pair_start_dist_thr", "-3", "--score_info_reduce", "0", "out.gz"}, 600, 1200, 0x90C, -3, 0, 0},
      {{"--fixmate", "out.gz"}, 600, 1200, 0x900, 600, 1, 1},
      {{"--fun", "fixmate", "out.gz"}, 600, 1200, 0x900, 600, 1, 2},
      {{"--fun", "fixmate", "--fixmate", "out.gz"}, 600, 1200, 0x900, 600, 1, 3},
      {{"--fun", "fixmate", "--fun", "score_info", "out.gz"}, 600, 1200, 0x90C, 600, 1, 0},
      {{"--no_such_option", "out.gz"}, 600, 1200, 0x90C, 600, 1, 0},
      {{"--readahead", "2000000000", "out.gz"}, 2000000000, 2147483647, 0x90C, 600, 1, 0},
  };
  CollectorSetup run;
  for (const Case& c : cases) {
    // Shows just the first word, so cases that open with the same option share a trace.
    SCOPED_TRACE(c.words.front());
    testing::internal::CaptureStderr();
    auto algo = run.create(c.words);
    testing::internal::GetCapturedStderr();
    auto* lc = dynamic_cast<LocusCollector*>(algo.get());
    ASSERT_NE(lc, nullptr);
    EXPECT_EQ(lc->readahead(), c.ahead);
    EXPECT_EQ(lc->readbehind(), c.behind);
    EXPECT_EQ(lc->params().readFlagMask, c.mask);
    EXPECT_EQ(lc->params().pairStartDistThr, c.thr);
    EXPECT_EQ(lc->params().scoreInfoReduce, c.reduce);
    EXPECT_EQ(lc->params().fixmate, c.fixmate);
    EXPECT_EQ(lc->outputPath(), "out.gz");
    // Modes are bit positions, and equality also proves that no further mode is offered.
    EXPECT_EQ(lc->supportedModes(), (1u << kModeNormal) | (1u << kModeSharded));
    EXPECT_TRUE(lc->skipsUnmappedReads());
  }
  // Passthru runs are refused when they start.
  run.context.mode = kModePassthru;
  // Creation sits outside the try block because it has to succeed; the refusal comes from init().
  auto algo = run.create({"out.gz"});
  try {
    algo->init();
    ADD_FAILURE() << "passthru accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Algo LocusCollector does not support non-traversal mode");
  }
}

TEST(LocusCollectorTest, Help) {
  CollectorSetup run({}, false);
  run.context.mode = kModeHelp;
  testing::internal::CaptureStderr();
  // In help mode neither the unknown function nor the absent output and input raises an error, and
  // the usage text is printed during creation.
  auto algo = run.create({"--fun", "nonsense"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage for LocusCollector:\n  driver -i input.bam [driver_options] \\\n"
            "         --algo LocusCollector --fun score_info [algo_options] score.txt[.gz]\n\n"
            "Options for LocusCollector:\n"
            "      --fun             Function (default: score_info)\n");
  EXPECT_TRUE(algo->supportedModes() & (1u << kModeHelp));
}

// The write ranges of a shard's windows tile it; each window's list holds
// the reads from readbehind before it, and the last one's readahead past
// the shard.
TEST(LocusCollectorTest, WindowsTileTheShard) {
  // Reads of 10 bases at 0-based starts on both sides of the edges below.
  std::vector<std::string> records;
  // r0 and r99 lie before 1100, where the shard's reads begin, and must show up in no list.
  for (int start : {0, 99, 1299, 1399, 1499, 2999, 3099, 3499, 3599}) {
    std::string name = "r" + std::to_string(start);
    // sam() takes a 1-based position, hence the +1; the name keeps the 0-based start.
    records.push_back(sam(name, 0x41, "chr1", start + 1, "10M", "chr2", 1));
  }
  CollectorSetup run(records);
  auto algo = run.create({"--readahead", "100", "--readbehind", "300", "out.gz"});
  auto* lc = dynamic_cast<LocusCollector*>(algo.get());
  static const char kChr1[] = "chr1";
  run.context.shard = {kChr1, 1400, 3500, 0, 3, nullptr};
  LoggingEngine engine(&run.context, lc);
  engine.beginShard();
  // 1400 - 300 before the shard and 3500 + 100 after it.
  EXPECT_EQ(engine.neededStart(), 1100u);
  EXPECT_EQ(engine.neededEnd(), 3600u);
  run.bam->cache->setContig("chr1");
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> windows = {{1400, 2400}, {2400, 3400}, {3400, 3500}};
  for (auto [from, to] : windows) {
    // Loads from the start the previous process() left behind, up to 2500, 3500 and 3600 in turn.
    run.bam->cache->advance(engine.neededStart(), std::min(to + 100u, 3600u));
    engine.process(from, to);
    // After the first window this is 2400 - 300 = 2100.
    EXPECT_EQ(engine.neededStart(), to - 300);
  }
  EXPECT_EQ(engine.endShard(), nullptr);
  // A write range stops readahead short of its window's end, 2400 - 100 = 2300, and the next
  // resumes there; the last runs to the shard's end at 3500. r3099 is listed twice, as its bases
  // reach past 3400 - 300 = 3100. r3499 is already loaded for the second window but starts beyond
  // its end at 3400, so it waits for the third.
  EXPECT_EQ(engine.log, (std::vector<std::string>{"1400-2300:r1299,r1399,r1499", "2300-3300:r2999,r3099",
                                                   "3300-3500:r3099,r3499,r3599"}));
}
