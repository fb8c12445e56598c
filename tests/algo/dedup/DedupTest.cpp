// DedupTest.cpp: Dedup's registration, options and their errors, help, run
// modes, the library table, and how its engine cuts a shard into owned
// ranges and read lists. Whole runs are in DedupRunTest.
#include "algo/dedup/Dedup.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/dedup/DedupTestReads.h"
#include "testutil/Argv.h"
#include "testutil/RunFileCheck.h"

using namespace deduptest;

namespace {

// Builds Dedup from command words as a driver segment would, then checks its errors, its settings
// and the windows its engine cuts. DedupSetup owns the files and the AlgoContext the tests share:
// create() sends words through the registry, and error() adds the start-up file check and turns an
// exception into its message. Tests that need another mode or a shard change the context before
// they build the algorithm or engine. The window test uses LoggingEngine, which replaces the
// processing of reads with a log, so the cutting itself can be compared as text.
struct DedupSetup {
  TempDir dir{"dedup_algo"};
  std::unique_ptr<CachedBam> bam;
  AlgoContext context;
  std::string score;

  explicit DedupSetup(const std::vector<std::string>& records = {}, bool withInput = true,
                      const std::string& groups = "@RG\tID:rg1\tSM:s1\tLB:lib1\n") {
    // An empty score file with its index.
    score = dir.write("score.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
                                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    // Order matters: tabix indexes only block-compressed files, so bgzip runs first, and && skips
    // the index if it fails. bgzip replaces score.vcf by score.vcf.gz, which is why the path gains
    // ".gz" afterwards.
    commandOutput("bgzip -f '" + score + "' && tabix -p vcf '" + score + ".gz'");
    score += ".gz";
    // Without input the score file still exists, but the context gets neither reads nor a
    // temporary directory.
    if (!withInput) return;
    bam = std::make_unique<CachedBam>(writeBam(dir, "in", records, kContigs, groups));
    context.reads = bam->cache.get();
    context.tempDir = dir.path();
  }

  // Takes the words by value because it puts the algorithm's name in front as argv[0]; the
  // caller's list, often a table row used again later, stays as it was.
  std::unique_ptr<Algo> create(std::vector<std::string> words) {
    words.insert(words.begin(), "Dedup");
    std::vector<char*> argv = argvOf(words);
    return AlgoRegistry::instance().find("Dedup")->create(&context, static_cast<int>(words.size()), argv.data());
  }

  // Returns the message of the first exception, or "" when both construction and the file check
  // pass. Both are needed, since a bad option and an output that cannot be created are reported
  // through the same string.
  std::string error(const std::vector<std::string>& words) {
    try {
      // GoogleTest allows one stderr capture at a time, so both the normal path and the handler
      // must end this one before the next call starts another.
      testing::internal::CaptureStderr();
      std::unique_ptr<Algo> algo = create(words);
      // The run's start-up check and creation of the files it writes.
      checkRunFiles(context, *algo);
      testing::internal::GetCapturedStderr();
    } catch (const std::exception& e) {
      testing::internal::GetCapturedStderr();
      return e.what();
    }
    return "";
  }
};

// Logs each window's owned range and read list.
class LoggingEngine : public Dedup::Engine {
 public:
  using Dedup::Engine::Engine;
  // Writes one entry per window, such as "2300-3300:r2999,r3099", with the names in list order;
  // the base class's own processing is not called.
  void processReads(std::uint32_t from, std::uint32_t to, const std::list<Read*>& reads) override {
    std::string names;
    for (const Read* r : reads) names += std::string(names.empty() ? "" : ",") + r->name;
    log.push_back(std::to_string(from) + "-" + std::to_string(to) + ":" + names);
  }
  std::vector<std::string> log;
};

}  // namespace

TEST(DedupTest, OptionErrors) {
  DedupSetup run;
  const std::string& score = run.score;
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // An empty error means that some message must come, whatever its text; every other row must
  // match in full, including a trailing newline where the row has one.
  const Case cases[] = {
      {{}, "Dedup: missing output file"},
      {{"--score_info", score, "a.bam", "b.bam"}, "Dedup: extra argument after output"},
      {{"--fun", "Dedup", "a.bam"}, "Dedup: unknown function Dedup"},
      {{"a.bam"}, "Dedup: missing score_info file"},
      {{"--fun", "fixmate", "a.bam"}, "Dedup: missing score_info file"},
      {{"--merge", "--score_info", score, "m.txt", "p1"}, "Dedup: --merge must not have input reference or bam files"},
      {{"--score_info", score, "--dup_read_name", "n.txt", "a.bam"},
       "Dedup: --score_info and --dup_read_name are exclusive\n"},
      {{"--dup_read_name", run.dir.file("none.txt"), "a.bam"}, "Dedup: Cannot open files " + run.dir.file("none.txt")},
      {{"--output_dup_read_name", "--fun", "fixmate", "--score_info", score, "n.txt"},
       "Dedup: --output_dup_read_name cannot be used with --fun fixmate or --dup_read_name"},
      {{"--output_dup_read_name", "--dup_read_name", "x.txt", "n.txt"},
       "Dedup: --output_dup_read_name cannot be used with --fun fixmate or --dup_read_name"},
      {{"--output_dup_read_name", "--score_info", score, "/nonexistent-dir/n.txt"},
       "Dedup: cannot create output file /nonexistent-dir/n.txt: No such file or directory"},
      {{"--score_info", run.dir.file("missing.gz"), "a.bam"}, ""},  // filled below: the reader's own error
  };
  for (const Case& c : cases) {
    // The empty row needs its own label, because front() on an empty vector is undefined.
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words.front());
    const std::string got = run.error(c.words);
    if (c.error.empty()) EXPECT_NE(got, "");
    else EXPECT_EQ(got, c.error);
  }
  // The second setup has no reads, while the score path still belongs to `run`, which must
  // therefore outlive these checks.
  DedupSetup noInput({}, false);
  EXPECT_EQ(noInput.error({"--score_info", score, "a.bam"}), "Error: Dedup: Missing bam input");
  // In this mode the missing BAM is no longer what gets reported: the same context now reaches the
  // checks on the partial files, first with none given, then with one that does not exist.
  noInput.context.mode = kModePassthru;
  EXPECT_EQ(noInput.error({"--merge", "m.txt"}), "Dedup: no partial files for merge");
  EXPECT_EQ(noInput.error({"--merge", "m.txt", noInput.dir.file("missing")}),
            "Dedup: cannot open file " + noInput.dir.file("missing") + ", No such file or directory");
}

TEST(DedupTest, SettingsAndModes) {
  DedupSetup run;
  const std::string& s = run.score;
  struct Case {
    std::vector<std::string> words;
    Dedup::Function function;
    std::int32_t ahead, behind, optical;
    std::uint32_t mask;
    bool fixing;
  };
  // The rows show which options override which. Optical distance is -1 without --metrics, 100 with
  // it, and an explicit 0 is kept. A --readahead of -1 or --readbehind of 0 falls back to 600 and
  // 1200. Mask 0x904 joins the SAM bits 0x800 (supplementary), 0x100 (secondary) and 0x4
  // (unmapped); mate fixing drops 0x4, giving 0x900. A name list wins over --fun fixmate: the
  // function is kListed, both distances are 0 and no mates are fixed.
  const Case cases[] = {
      {{"--score_info", s, "out.bam"}, Dedup::Function::kMark, 600, 1200, -1, 0x904, false},
      {{"--score_info", s, "--metrics", "m", "out.bam"}, Dedup::Function::kMark, 600, 1200, 100, 0x904, false},
      {{"--score_info", s, "--metrics", "m", "--optical_dup_pix_dist", "0", "out.bam"}, Dedup::Function::kMark, 600,
       1200, 0, 0x904, false},
      {{"--score_info", s, "--readahead", "-1", "--readbehind", "0", "out.bam"}, Dedup::Function::kMark, 600, 1200, -1,
       0x904, false},
      {{"--score_info", s, "--readahead", "300", "--readbehind", "100", "out.bam"}, Dedup::Function::kMark, 300, 100,
       -1, 0x904, false},
      {{"--score_info", s, "--fixmate", "out.bam"}, Dedup::Function::kMark, 600, 1200, -1, 0x900, true},
      {{"--score_info", s, "--fun", "fixmate", "--fixmate", "out.bam"}, Dedup::Function::kFixMate, 600, 1200, -1,
       0x900, true},
      {{"--dup_read_name", run.dir.write("names.txt", "r1\nr2\n"), "--fun", "fixmate", "out.bam"},
       Dedup::Function::kListed, 0, 0, 100, 0x904, false},
  };
  for (const Case& c : cases) {
    // Labels the row by the word before the output path, so a row needs at least two words.
    SCOPED_TRACE(c.words[c.words.size() - 2]);
    auto algo = run.create(c.words);
    auto* d = dynamic_cast<Dedup*>(algo.get());
    // ASSERT rather than EXPECT, since the checks below dereference the pointer.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->function(), c.function);
    EXPECT_EQ(d->params().readAhead, c.ahead);
    EXPECT_EQ(d->params().readBehind, c.behind);
    EXPECT_EQ(d->opticalDistance(), c.optical);
    EXPECT_EQ(d->readFlagMask(), c.mask);
    EXPECT_EQ(d->mateFixing(), c.fixing);
    EXPECT_EQ(d->outputPath(), "out.bam");
    // One bit per mode number, compared as a whole, so an additional mode would fail here too.
    EXPECT_EQ(d->supportedModes(), (1u << kModeNormal) | (1u << kModeSharded) | (1u << kModePassthru));
    EXPECT_FALSE(d->skipsUnmappedReads());
  }
  // The names output takes the output path; no reads are written.
  auto names = run.create({"--score_info", s, "--output_dup_read_name", run.dir.file("n.txt")});
  EXPECT_EQ(dynamic_cast<Dedup*>(names.get())->outputPath(), "");
  EXPECT_TRUE(dynamic_cast<Dedup*>(names.get())->outputsNames());
}

// Libraries are numbered by first appearance over the read groups; groups
// without LB share the empty library.
TEST(DedupTest, LibrariesOfTheReadGroups) {
  DedupSetup run({}, true,
                 "@RG\tID:a\tSM:s\tLB:x\n@RG\tID:b\tSM:s\n@RG\tID:c\tSM:s\tLB:y\n@RG\tID:d\tSM:s\tLB:x\n"
                 "@RG\tID:e\tSM:s\n");
  auto algo = run.create({"--score_info", run.score, "out.bam"});
  auto* d = dynamic_cast<Dedup*>(algo.get());
  // Group a brings x as 0, b the empty library as 1 and c brings y as 2; d reuses 0 and e reuses
  // 1, so five groups give three libraries.
  EXPECT_EQ(d->libraryOf(), (std::vector<std::int32_t>{0, 1, 2, 0, 1}));
  EXPECT_EQ(d->libraryCount(), 3u);
}

TEST(DedupTest, Help) {
  DedupSetup run({}, false);
  // Must be set before create(), which prints the usage while it builds the algorithm.
  run.context.mode = kModeHelp;
  testing::internal::CaptureStderr();
  // "nonsense" is an error in a normal run; here it must not throw, so help comes out whatever the
  // other options say.
  auto algo = run.create({"--fun", "nonsense"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage for Dedup:\n  driver -i input.bam [driver_options] \\\n"
            "         --algo Dedup --score_info score.txt[.gz] [algo_options] output.bam\n\n"
            "Options for Dedup:\n"
            "      --score_info      Input score info file, output from algo LocusCollector\n"
            "      --metrics         Output dedup metrics file\n"
            "      --rmdup           Remove duplicates\n"
            "      --optical_dup_pix_dist\n"
            "                        Optical duplicate distance (default: 100)\n"
            "                        (0 or less: no optical duplicate search)\n"
            "      --output_dup_read_name\n"
            "                        Output duplicated read name in output\n"
            "      --dup_read_name   Input file for duplicated read name\n"
            "      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"
            "      --cram_write_options\n"
            "                        CRAM output options\n");
  EXPECT_TRUE(algo->supportedModes() & (1u << kModeHelp));
}

// Each window writes the reads that start up to readahead before its end,
// the last one up to the shard's end, and fetches from readbehind before it.
TEST(DedupTest, WindowsOwnTheirRangesOnce) {
  std::vector<std::string> records;
  // Starts are 0-based and sam() takes 1-based positions, hence the + 1. They sit on or next to
  // the edges: 1399 is the last base before the shard, 3499 its last base and 3599 the last base
  // of the look-ahead.
  for (int start : {0, 99, 1299, 1399, 1499, 2999, 3099, 3499, 3599}) {
    std::string name = "r" + std::to_string(start);
    records.push_back(sam(name, 0, "chr1", start + 1, "10M", "*", 0));
  }
  DedupSetup run(records);
  auto algo = run.create({"--score_info", run.score, "--readahead", "100", "--readbehind", "300", "out.bam"});
  auto* d = dynamic_cast<Dedup*>(algo.get());
  static const char kChr1[] = "chr1";
  run.context.shard = {kChr1, 1400, 3500, 0, 3, nullptr};
  LoggingEngine engine(&run.context, d, nullptr);
  // Comes before the needed range is read: 1400 - 300 = 1100 and 3500 + 100 = 3600.
  engine.beginShard();
  EXPECT_EQ(engine.neededStart(), 1100u);
  EXPECT_EQ(engine.neededEnd(), 3600u);
  run.bam->cache->setContig("chr1");
  for (auto [from, to] : {std::pair<std::uint32_t, std::uint32_t>{1400, 2400}, {2400, 3400}, {3400, 3500}}) {
    // The cache has to cover the window and its look-ahead before process() takes reads from it.
    // The ends are 2500, 3500 and 3600, the last one capped at the engine's needed end.
    run.bam->cache->advance(engine.neededStart(), std::min(to + 100u, 3600u));
    engine.process(from, to);
    // After a window the engine still needs 300 bases before its end, so the next advance starts
    // at 2100 and then at 3100.
    EXPECT_EQ(engine.neededStart(), to - 300);
  }
  // Owned ranges meet at 2300 and 3300 without gap or overlap, and the last runs to 3500 because
  // no window follows. Read lists do overlap: r3099 covers 3099 to 3108, so it still reaches past
  // 3100 and is listed again in the third window. r0 and r99 end before 1100 and never appear.
  EXPECT_EQ(engine.log, (std::vector<std::string>{"1400-2300:r1299,r1399,r1499", "2300-3300:r2999,r3099",
                                                   "3300-3500:r3099,r3499,r3599"}));
}
