// ExecutePhase.cpp: the genome pass of the execute phase: work items, the
// Sharder, one Merger thread and one Walker task per worker thread.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log/Logger.h"
#include "base/log/LoggerEngine.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "driver/Merger.h"
#include "driver/RunGenome.h"
#include "driver/RunPhases.h"
#include "driver/RunState.h"
#include "driver/ShardSize.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"
#include "driver/WorkItems.h"

// The unmapped reads are visited unless every algorithm declines them or the
// user said to skip them; they then form the last contig.
static void addNoCoorContig(RunState& run) {
  if (!visitsUnmappedReads(run)) {
    run.options.skipNoCoor = 1;
    return;
  }
  run.contigIndex[kNoCoorContig] = static_cast<std::int32_t>(run.contigs.size());
  run.contigs.push_back({kNoCoorContig, 0, 0});
}

// The genome the work items stretch over: per contig, from the first item's
// start to the last one's end.
static std::uint64_t spannedBases(const std::vector<Shard>& items) {
  std::uint64_t total = 0;
  const char* contig = nullptr;
  std::uint32_t first = 0, last = 0;
  for (const Shard& s : items) {
    if (s.start >= s.end || isNoCoor(s.contig))
      continue;
    if (s.contig != contig) {
      total += last - first;
      contig = s.contig;
      first = s.start;
    }
    last = s.end;
  }
  return total + (last - first);
}

static WorkItems buildRunWorkItems(RunState& run) {
  DriverOptions& options = run.options;
  addNoCoorContig(run);
  // Intervals that were given but cover nothing (an empty file, or all of
  // them empty after padding) leave nothing to do; they must not fall back to
  // the whole genome.
  WorkItems work = options.intervals && options.intervalRanges.empty()
                       ? WorkItems()
                       : WorkItems::build(run.contigs, options.intervalRanges, options.shardRanges);
  if (work.baseTotal != 0) {
    char line[128];
    std::snprintf(line, sizeof line, "contig: %zu intervals %" PRIu64 " bases\n",
                  work.regions.size(), work.baseTotal);
    run.runLog += line;
  } else if (work.regions.empty()) {
    // The workers are running: static destructors must not run under them.
    quitRun(1, "Empty input intervals");
  }
  if (options.intervals && !options.groupRefLenGiven)
    options.groupRefLen = chooseGroupRefLen(options.shardSize, spannedBases(work.items));
  if (!options.shardSizeGiven)
    options.shardSize = chooseShardSize(options.shardSize, work.baseTotal, run.readCount);
  return work;
}

void runExecutePhase(RunState& run) {
  static ProfileTimer* timer = ProfileTimer::get("execute");
  WorkItems work = buildRunWorkItems(run);
  TimerScope scope(timer);
  const DriverOptions& options = run.options;
  Sharder sharder(std::move(work.items), options);

  std::vector<Algo*> algos;
  for (const auto& algo : run.algos)
    algos.push_back(algo.get());
  Merger merger(sharder, algos);
  std::thread mergeThread;
  try {
    mergeThread = std::thread([&merger] { runOrQuit(merger); });
  } catch (const std::system_error& e) {
    quitOnThreadStartFailure(e, options.threadCount);
  }

  thread_coop* pool = run.pool.get();
  std::vector<std::unique_ptr<Walker>> walkers;
  std::vector<std::future<void>> futures;
  Walker::WithoutBases withoutBases;
  for (int i = 0; i < options.threadCount; ++i) {
    walkers.push_back(std::make_unique<Walker>(sharder, run.contigs, run.contigIndex, options,
                                               algos, pool, i, &withoutBases));
    futures.push_back(pool->submit([w = walkers.back().get()] { runOrQuit(*w); }));
  }
  // The main thread waits without helping: the workers run the walkers.
  for (std::future<void>& f : futures)
    f.get();
  walkers.clear();
  mergeThread.join();
  scope.stop();
  // One rule for every algorithm (ReadCache::Bases): said once for the run.
  if (withoutBases.withheld && withoutBases.reads > 0) {
    static const Logger logger("Reads");
    const std::string text = std::to_string(withoutBases.reads.load()) +
                             " mapped reads stored without bases (SEQ \"*\") gave no base evidence; they count only "
                             "where reads count without their bases";
    logger.log(kLogWarn, text.c_str());
  }
}
