// ReadMetricsEngineTest.cpp: how the framework's engine feeds reads to the
// metrics: once each, in the first window they reach at or after the
// window's lower bound (down to the previous region of the contig for a
// region's first window), with the window's reference, with their
// overlapping mate when a metric asks for it, and the unplaced reads alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/MetricTestReads.h"
#include "algo/metrics/framework/ReadMetricsAlgo.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/Interval.h"

using namespace metrictest;

namespace {

// Lists every call: "name mate@refStart:first three reference bytes".
class RecordingMetric : public ReadMetrics {
 public:
  RecordingMetric(bool mates, std::vector<std::string>* log) : mates_(mates), log_(log) {}
  // Goes through the pair handler with no mate, so both ways of being called leave the same kind
  // of log entry.
  void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) override {
    handleReadPair(read, nullptr, ref, refStart);
  }
  void handleReadPair(Read& read, Read* mate, const std::string& ref, std::uint32_t refStart) override {
    std::string bases = ref.substr(0, 3);
    // A zero byte would be invisible in a failure message, so it is written as '0'. A reference
    // shorter than three bases logs only what it has.
    for (char& c : bases) c = c ? c : '0';
    log_->push_back(std::string(read.name) + " " + (mate ? mate->name : "-") + "@" + std::to_string(refStart) + ":" +
                    bases);
  }
  void merge(const ReadMetrics&) override {}
  void reset() override {}
  void finalize() override {}
  int numTables() const override { return 0; }
  void titles(std::vector<std::string>&) override {}
  void lines(std::vector<std::vector<std::string>>&) override {}
  std::int64_t readCount() const override { return 0; }
  bool usesMate() const override { return mates_; }

 private:
  bool mates_;
  // Borrowed from the test and shared by every metric the factory creates, so it must outlive
  // them, and entries appear in call order.
  std::vector<std::string>* log_;
};

class RecordingFactory : public ReadMetricsFactory {
 public:
  RecordingFactory(bool mates, std::vector<std::string>* log) : mates_(mates), log_(log) {}
  std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<RecordingMetric>(mates_, log_); }

 private:
  bool mates_;
  std::vector<std::string>* log_;
};

class RecordingAlgo : public ReadMetricsAlgo {
 public:
  RecordingAlgo(AlgoContext* context, bool mates, std::vector<std::string>* log) : ReadMetricsAlgo(context, "Rec") {
    addMetric(std::make_unique<RecordingFactory>(mates, log));
  }
};

// Holds what an engine needs to run over a small BAM. The cache takes a raw pointer to the input,
// so input is declared first and destroyed after it. The context points at members of this same
// object, which must therefore stay where it was built.
struct EngineRun {
  TempDir dir{"metrics_engine"};
  FAHandle reference{fixtureReference()};
  std::unique_ptr<BAMHandle> input;
  std::unique_ptr<ReadCache> cache;
  AlgoContext context;
  std::vector<std::string> log;

  explicit EngineRun(const std::vector<std::string>& records) {
    input = BAMHandle::open(writeBam(dir, "reads", records), nullptr, true);
    cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{input.get()}, std::vector<const ReadHeaderModifier*>{});
    context.reference = &reference;
    context.reads = cache.get();
  }
};

// Reads the three bases of [start, start + 3) on chr1. The string is sized beforehand because the
// handle writes through a bare pointer.
std::string fetch(FAHandle& reference, std::uint32_t start) {
  std::string bases(3, '\0');
  reference.fetch("chr1", start, start + 3, bases.data());
  return bases;
}

// Builds one SAM line with 1-based positions. The sequence length is the number that opens the
// CIGAR, so only single-operation CIGARs such as "600M" get a matching sequence. A matePos of 0
// means no mate position.
std::string read(const char* name, int flag, int pos, const char* cigar, int matePos = 0) {
  std::string seq(static_cast<std::size_t>(std::atoi(cigar)), 'A');
  return std::string(name) + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t60\t" + cigar +
         "\t" + (matePos ? "=" : "*") + "\t" + std::to_string(matePos) + "\t0\t" + seq + "\t*";
}

}  // namespace

TEST(ReadMetricsEngineTest, EveryReadOnceWithItsWindowsReferenceAndMate) {
  // SAM positions are 1-based: "early" starts at 950 (0-based 949).
  EngineRun run({read("early", 0, 950, "600M"), read("gap", 0, 1401, "150M"), read("span", 0, 1651, "100M"),
                 read("mate", 0x23, 1521, "50M", 1541), read("mate", 0x13, 1541, "50M", 1521),
                 read("far", 0x23, 1601, "30M", 1801), read("far", 0x13, 1801, "30M", 1601),
                 read("beyond", 0, 2101, "20M")});
  for (bool mates : {true, false}) {
    SCOPED_TRACE(mates ? "with mates" : "without");
    // Both passes share one EngineRun, so entries of the first would otherwise count in the
    // second.
    run.log.clear();
    RecordingAlgo algo(&run.context, mates, &run.log);
    // The shard is the second region of chr1, [1500, 2000), after [0, 1000).
    static const char kChr1[] = "chr1";
    // The shard's region pointer leads to the second element, with the previous region right
    // before it in the array. The array must live as long as the engine uses the shard.
    const Interval regions[2] = {{kChr1, 0, 1000}, {kChr1, 1500, 2000}};
    run.context.shard = {kChr1, 1500, 2000, 1, 0, &regions[1]};
    run.cache->setContig("chr1");
    auto engine = algo.newEngine(&run.context, 0);
    engine->beginShard();
    for (auto [from, to] : {std::pair<std::uint32_t, std::uint32_t>{1500, 1700}, {1700, 1900}, {1900, 2000}}) {
      // The cache has to be moved to the window before the engine processes it.
      run.cache->advance(from, to);
      engine->process(from, to);
      // Once a window is done, nothing before its end is needed any more.
      EXPECT_EQ(engine->neededStart(), to);
    }
    auto result = engine->endShard();
    const std::string at1000 = "@1000:" + fetch(run.reference, 1000), at1700 = "@1700:" + fetch(run.reference, 1700);
    // "early" starts at 949, before the previous region's end at 1000, and "beyond" at 2100, past
    // the shard, so neither is logged. "gap" starts at 1400, between the regions, and falls to the
    // first window, whose reference therefore begins at 1000. "span" covers [1650, 1750) but is
    // not repeated at 1700. The "far" reads, [1600, 1630) and [1800, 1830), don't overlap, so they
    // get no mate even when mates are asked for.
    const std::vector<std::string> expected = {
        "gap -" + at1000, "mate " + std::string(mates ? "mate" : "-") + at1000,
        "mate " + std::string(mates ? "mate" : "-") + at1000, "far -" + at1000, "span -" + at1000, "far -" + at1700};
    EXPECT_EQ(run.log, expected);
  }
}

TEST(ReadMetricsEngineTest, UnplacedReadsComeAloneWithAZeroReference) {
  // Flags 77 and 141 are the first and second read of a pair with both ends unmapped. They share a
  // name, yet each is expected without a mate although the metric asks for mates.
  EngineRun run({"u1\t77\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII", "u1\t141\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII"});
  RecordingAlgo algo(&run.context, true, &run.log);
  static const char kNoCoor[] = "NO_COOR";
  run.context.shard = {kNoCoor, 0, 0, 0, 0, nullptr};
  run.cache->setContig(nullptr);
  auto engine = algo.newEngine(&run.context, 0);
  engine->beginShard();
  while (run.cache->fillUnmapped(1) > 0) engine->processUnmapped();
  engine->endShard();
  // The single '0' after the colon stands for a reference of one zero byte.
  EXPECT_EQ(run.log, (std::vector<std::string>{"u1 -@0:0", "u1 -@0:0"}));
}
