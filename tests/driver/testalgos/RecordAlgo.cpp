// RecordAlgo.cpp: the recording test algorithm (see RecordAlgo.h).
#include "RecordAlgo.h"

#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/Interval.h"

namespace {

// The long names here are what the constructor compares against through table.specs(), so a
// renamed entry needs its branch there renamed too. The all-null entry ends the array.
const OptionSpec kRecordOptions[] = {
    {"output", 1, 0, "Record file"},
    {"unmapped", 0, 0, "Visit unmapped reads"},
    {"result_size", 1, 0, "Accounted bytes per result"},
    {"merge_delay_us", 1, 0, "Microseconds to sleep per merged result"},
    {"tasks", 0, 0, "Count bases in pool tasks"},
    {"fail_merge", 0, 0, "Throw from processResult"},
    {"first_shard_delay_us", 1, 0, "Microseconds to sleep at the end of the genome's first shard"},
    {nullptr, 0, 0, nullptr},
};

class RecordResult : public Algo::Result {
 public:
  RecordResult(std::string text, std::int64_t size) : text_(std::move(text)), size_(size) {}
  // Reports the configured --result_size, not the length of the text, so a test can make a tiny
  // result count as a huge one.
  std::int64_t size() const override { return size_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::int64_t size_;
};

// Counts capital letters only: "GaCc" gives 2, because soft-masked g and c are not matched.
int countGC(const char* bases, std::int32_t n) {
  int gc = 0;
  for (std::int32_t i = 0; i < n; ++i)
    gc += bases[i] == 'G' || bases[i] == 'C';
  return gc;
}

// Builds one shard's text at a time. beginShard starts it with the S line, process only collects
// windows, processUnmapped appends straight away, and endShard formats the W lines and hands the
// text over. Any U line therefore comes before the shard's W lines.
class RecordEngine : public Algo::Engine {
 public:
  RecordEngine(AlgoContext* context, RecordAlgo* algo) : Engine(context, algo), owner_(algo) {}

  void beginShard() override {
    Engine::beginShard();
    const Shard& s = context_->shard;
    char line[512];
    std::snprintf(line, sizeof line, "S %d %s %u %u %d %u-%u %s:%u\n", s.number, s.contig,
                  s.start, s.end, s.workItem, s.interval ? s.interval->start : 0,
                  s.interval ? s.interval->end : 0, context_->contig->name, context_->contig->end);
    // Assigns rather than appends, because endShard moved the previous text out and left the
    // string in an unspecified state.
    text_ = line;
    windows_.clear();
  }

  void process(std::uint32_t from, std::uint32_t to) override {
    // The zero stands until gcOf fills it in, either just below or, with --tasks, from
    // countInTasks at the end of the shard.
    windows_.push_back({from, to, 0});
    if (!owner_->usesTasks())
      windows_.back().gc = gcOf(from, to, context_->reference);
    neededStart_ = to;
  }

  void processUnmapped() override { text_ += "U\n"; }

  std::unique_ptr<Algo::Result> endShard() override {
    const Shard& s = context_->shard;
    // The genome's first shard is the one in work item 0 that starts where its region starts. With
    // a region of 1000-5000, the shard at 1000 sleeps and one at 2000 does not; without a region
    // the start must be 0.
    if (owner_->firstShardDelayUs() > 0 && s.workItem == 0 &&
        s.start == (s.interval ? s.interval->start : 0))
      std::this_thread::sleep_for(std::chrono::microseconds(owner_->firstShardDelayUs()));
    // Has to finish before the loop below, which would otherwise print the placeholder zeros.
    if (owner_->usesTasks())
      countInTasks();
    char line[128];
    for (const Window& w : windows_) {
      std::snprintf(line, sizeof line, "W %u %u %d\n", w.from, w.to, w.gc);
      text_ += line;
    }
    return std::make_unique<RecordResult>(std::move(text_), owner_->resultSize());
  }

 private:
  struct Window {
    std::uint32_t from, to;
    int gc;
  };

  // Needs from <= to, since the unsigned difference sizes the buffer: 100 to 150 asks for 50
  // bases. Only the n bases fetch reports are counted, and without a reference the count is 0.
  int gcOf(std::uint32_t from, std::uint32_t to, FAHandle* reference) const {
    if (!reference)
      return 0;
    std::vector<char> bases(to - from);
    std::int32_t n = reference->fetch(context_->shard.contig, from, to, bases.data());
    if (n < 0)
      throw std::runtime_error("RecordAlgo: cannot fetch reference bases");
    return countGC(bases.data(), n);
  }

  // Each task works on its own reference copy, as pool tasks of any thread may run it.
  void countInTasks() {
    std::vector<std::future<void>> done;
    // Each task holds a reference to its element of windows_, so the vector must not grow or be
    // cleared until the tasks are done.
    for (Window& w : windows_)
      done.push_back(context_->pool->submit([this, &w] {
        std::unique_ptr<FAHandle> copy;
        if (context_->reference)
          copy = std::make_unique<FAHandle>(*context_->reference);
        w.gc = gcOf(w.from, w.to, copy.get());
      }));
    context_->pool->run(0);
    // get() waits for the task and rethrows an exception stored in its future, such as a failed
    // fetch.
    for (auto& f : done)
      f.get();
  }

  RecordAlgo* owner_;
  std::string text_;
  std::vector<Window> windows_;
};

}  // namespace

RecordAlgo::RecordAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal) | modeBit(kModeSharded));
  OptionTable table;
  table.add(kRecordOptions);
  int index = 0;
  int c;
  while ((c = table.parse(argc, argv, &index)) != -1) {
    if (c == '?')
      throw std::invalid_argument(name() + ": unknown option");
    std::string option = table.specs()[index].name;
    // Numbers are read in base 10 up to the first other character: "250us" gives 250 and "abc"
    // gives 0, which for the delays means no sleep.
    if (option == "output")
      output_ = optarg;
    else if (option == "unmapped")
      unmapped_ = true;
    else if (option == "result_size")
      resultSize_ = std::strtoll(optarg, nullptr, 10);
    else if (option == "merge_delay_us")
      mergeDelayUs_ = std::strtol(optarg, nullptr, 10);
    else if (option == "tasks")
      tasks_ = true;
    else if (option == "fail_merge")
      failMerge_ = true;
    else if (option == "first_shard_delay_us")
      firstShardDelayUs_ = std::strtol(optarg, nullptr, 10);
  }
}

RecordAlgo::~RecordAlgo() = default;

void RecordAlgo::close() {
  // Without --output the text stays in memory, where record() still returns it.
  if (output_.empty())
    return;
  std::ofstream out(output_);
  out << record_;
  // A file that could not be opened is caught here too, as writing to an unopened stream sets its
  // fail state.
  if (!out)
    throw std::runtime_error("RecordAlgo: cannot write " + output_);
}

void RecordAlgo::processResult(const Shard& shard, std::unique_ptr<Result> result,
                               int algoIndex) {
  // Throws before anything is appended, so record_ stays as it was.
  if (failMerge_)
    throw std::runtime_error(name() + ": merge failed");
  if (mergeDelayUs_ > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(mergeDelayUs_));
  // The cast holds because newEngine makes only RecordEngine objects, whose endShard returns a
  // RecordResult.
  record_ += static_cast<RecordResult&>(*result).text();
}

// The engine keeps a plain pointer to this algorithm and reads its options through it, so the
// algorithm must outlive its engines.
std::unique_ptr<Algo::Engine> RecordAlgo::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<RecordEngine>(threadContext, this);
}

static TemplateAlgoBuilder<RecordAlgo> recordBuilder("_Record", "_Record");
