// LocusCollector.cpp: options, the windows of each shard, and the merge of
// the engines' sorted runs into the score info file.
#include "algo/dedup/LocusCollector.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "algo/dedup/DedupParams.h"
#include "base/ErrorFormatCatalog.h"
#include "base/ProfileTimer.h"
#include "base/TemporaryFiles.h"
#include "base/ThreadCoop.h"
#include "base/TimerScope.h"
#include "readdata/reads/InputHeaderSet.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLineRecordHelper.h"

namespace {

const OptionSpec kOptions[] = {
    {"readahead", 1, 0, nullptr},
    {"readbehind", 1, 0, nullptr},
    {"fun", 1, 0, "Function (default: score_info)"},
    {"pair_start_dist_thr", 1, 0, nullptr},
    {"score_info_reduce", 1, 0, nullptr},
    {"fixmate", 0, 0, nullptr},
    {"block_size", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr std::int64_t kLineMemory = 33554432;  // bytes of lines an engine holds before it spills a run

std::int32_t toInt(const char* text) { return static_cast<std::int32_t>(std::strtol(text, nullptr, 10)); }


}  // namespace

LocusCollector::LocusCollector(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  if (context->intervals) throw std::invalid_argument(name() + ": interval not supported.");
  addSupportedModes(modeBit(kModeNormal));
  OptionTable table;
  table.add(kOptions);
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s --fun score_info "
                 "[algo_options] score.txt[.gz]\n\n",
                 argv[0], argv[0]);
    table.printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }

  std::int32_t fixmate = 0;
  int index = 0;
  // An option the table lacks has been reported by the parser; it changes nothing.
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) continue;
    const std::string option = table.specs()[static_cast<std::size_t>(index)].name;
    if (option == "readahead") readahead_ = toInt(optarg);
    else if (option == "readbehind") readbehind_ = toInt(optarg);
    else if (option == "pair_start_dist_thr") params_.pairStartDistThr = toInt(optarg);
    else if (option == "score_info_reduce") params_.scoreInfoReduce = toInt(optarg);
    else if (option == "fixmate") fixmate = 1;
    else if (option == "block_size") (void)toInt(optarg);  // accepted for old command lines; no effect
    else if (option == "fun") {
      const std::string value = optarg;
      if (value == "score_info") function_ = 0;
      else if (value == "fixmate") function_ = 1;
      else throw std::invalid_argument(name() + ": unknown function " + value);
    }
  }
  if (function_ == 1) fixmate += 2;
  params_.fixmate = fixmate;
  params_.readFlagMask = fixmate ? 0x900 : 0x90C;

  if (optind >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - optind > 1) throw std::invalid_argument(name() + ": extra argument after output");
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  outputPath_ = argv[optind];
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

void LocusCollector::close() {
  static ProfileTimer* timer = ProfileTimer::get("LocusCollector::merge");
  TimerScope timing(timer);
  const std::vector<Contig>& contigs = context()->reads->headerSet().contigs();
  VCFHeader header;
  for (const Contig& contig : contigs)
    header.addEntry("contig", contig.name, "length", std::to_string(contig.end).c_str(), "assembly", "unknown",
                    nullptr);
  thread_coop* pool = context()->pool;
  const int threads = pool ? std::max(1, pool->workerCount()) : 1;
  // A failed merge removes its output and leaves the runs where they are.
  mergeVcfFiles(name(), contigs, runs_, outputPath_.c_str(), &header, threads, pool);
  // Made at start-up and now whole: a later failure elsewhere keeps it.
  dropTemporaryFile(outputPath_);
  for (const auto& [path, ranges] : runs_) ::unlink(path.c_str());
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
    context_->reads->getReads(reach.fetchFrom, reach.fetchTo, 0, reads_);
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
