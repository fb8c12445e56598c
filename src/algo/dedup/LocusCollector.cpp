// LocusCollector.cpp: options, the windows of each shard, and the merge of
// the engines' sorted runs into the score info file.
#include "algo/dedup/LocusCollector.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "algo/dedup/DedupParams.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/system/HeapTuning.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLineRecordHelper.h"

namespace {

constexpr std::int64_t kLineMemory = 33554432;  // bytes of lines an engine holds before it spills a run

// The output's header: a contig line for each contig.
std::unique_ptr<VCFHeader> contigHeader(const std::vector<Contig>& contigs) {
  auto header = std::make_unique<VCFHeader>();
  header->reserveEntries("contig", contigs.size());
  for (const Contig& contig : contigs)
    header->addEntry("contig", contig.name, "length", std::to_string(contig.end).c_str(), "assembly", "unknown",
                     nullptr);
  return header;
}

}  // namespace

LocusCollector::LocusCollector(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  if (context->intervals) throw std::invalid_argument(name() + ": interval not supported.");
  addSupportedModes(modeBit(kModeNormal));
  std::int32_t fixmate = 0, blockSize = 0;
  OptionRows rows(name());
  // An option no row names has been reported by getopt_long; it changes nothing.
  rows.onUnknown([] {});
  rows.whole("readahead", &readahead_);  // 0 or less: the defaults
  rows.whole("readbehind", &readbehind_);
  rows.action(
      "fun",
      [this](const char* text) {
        const std::string value = text;
        if (value == "score_info") function_ = 0;
        else if (value == "fixmate") function_ = 1;
        else throw std::invalid_argument(name() + ": unknown function " + value);
      },
      "Function (default: score_info)");
  rows.whole("pair_start_dist_thr", &params_.pairStartDistThr);  // 0 or less: no pair is near
  rows.whole("score_info_reduce", &params_.scoreInfoReduce).range(0, 1);
  rows.flag("fixmate", [&fixmate] { fixmate = 1; });
  rows.whole("block_size", &blockSize).atLeast(0);  // accepted for old command lines; no effect
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s --fun score_info "
                 "[algo_options] score.txt[.gz]\n\n",
                 argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }

  const int first = rows.parse(argc, argv);
  if (function_ == 1) fixmate += 2;
  params_.fixmate = fixmate;
  params_.readFlagMask = fixmate ? 0x900 : 0x90C;

  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(name() + ": extra argument after output");
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  outputPath_ = argv[first];
  noteOutput("output file", outputPath_, IndexBeside::kVariants);
  applyReadReachDefaults(readahead_, readbehind_);
  addSupportedModes(modeBit(kModeSharded));
}

LocusCollector::~LocusCollector() = default;

void LocusCollector::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {}

std::unique_ptr<Algo::Engine> LocusCollector::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

void LocusCollector::releaseEngine(std::unique_ptr<Algo::Engine> engine, int algoIndex) {
  auto* own = dynamic_cast<Engine*>(engine.get());
  if (!own) return;
  own->closeLines();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [path, ranges] : own->runs()) runs_[path] = ranges;
}

void LocusCollector::init() {
  Algo::init();
  // The contigs do not change from here on, and outlive this algorithm, whose
  // end waits for the header if close never took it.
  const std::vector<Contig>* contigs = &context()->reads->headerSet().contigs();
  header_ = std::async(std::launch::async, [contigs] {
    adviseHugeThreadHeap();
    return contigHeader(*contigs);
  });
}

void LocusCollector::close() {
  static ProfileTimer* timer = ProfileTimer::get("LocusCollector::merge");
  TimerScope timing(timer);
  const std::vector<Contig>& contigs = context()->reads->headerSet().contigs();
  std::unique_ptr<VCFHeader> header = header_.valid() ? header_.get() : contigHeader(contigs);
  // A part of a split run says so after its contig lines, for Dedup to check
  // that it reads every part of one run; a whole run's file has no such line.
  if (const RunPart* mine = part()) header->addLine(kPartLineKey, mine->text());
  thread_coop* pool = context()->pool;
  const int threads = pool ? std::max(1, pool->workerCount()) : 1;
  // A failed merge removes its output; the runs stay recorded as temporary,
  // for the failing run's clean-up.
  mergeVcfFiles(name(), contigs, runs_, outputPath_.c_str(), header.get(), threads, pool);
  for (const auto& [path, ranges] : runs_) {
    runFiles().removeOwnFile(path);
  }
  runs_.clear();
}

LocusCollector::Engine::Engine(AlgoContext* threadContext, LocusCollector* algo)
    : Algo::Engine(threadContext, algo),
      owner_(algo),
      lines_(std::make_unique<VcfLineRecordHelper>(algo->name(), algo->outputPath(), algo->context()->tempDir,
                                                   kLineMemory)) {}

LocusCollector::Engine::~Engine() = default;

void LocusCollector::Engine::beginShard() {
  Algo::Engine::beginShard();
  neededStart_ = lociBelow(context_->shard.start, owner_->readbehind());
  neededEnd_ = lociBeyond(context_->shard.end, owner_->readahead());
}

// Each window writes the lines of the reads it takes (see WindowReach).
void LocusCollector::Engine::process(std::uint32_t from, std::uint32_t to) {
  const Shard& shard = context_->shard;
  const WindowReach reach(from, to, shard.start, shard.end, owner_->readahead(), owner_->readbehind());
  neededStart_ = reach.neededStart;
  reads_.clear();
  {
    static ProfileTimer* fetchTimer = ProfileTimer::get("fetch");
    TimerScope timing(fetchTimer);
    // A read without bases is scored 0, as Dedup marks it.
    context_->reads->getReads(reach.fetchFrom, reach.fetchTo, 0, reads_, ReadCache::Bases::optional);
  }
  static ProfileTimer* calcTimer = ProfileTimer::get("calc");
  TimerScope timing(calcTimer);
  processReads(reach.takeFrom, reach.takeTo, reads_);
}

void LocusCollector::Engine::processReads(std::uint32_t writeStart, std::uint32_t writeEnd,
                                          const std::list<Read*>& reads) {
  writeScoreLines(writeStart, writeEnd, reads, owner_->params(), *lines_);
}

std::unique_ptr<Algo::Result> LocusCollector::Engine::endShard() {
  reads_.clear();
  return nullptr;
}

void LocusCollector::Engine::closeLines() { lines_->close(); }

const VcfFileRanges& LocusCollector::Engine::runs() const { return lines_->ranges; }

static TemplateAlgoBuilder<LocusCollector> locusCollectorBuilder("LocusCollector", "LocusCollector");
