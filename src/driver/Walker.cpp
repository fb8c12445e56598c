// Walker.cpp: per-thread traversal of shards: windows, unmapped-read batches,
// results and per-shard timing.
#include "driver/Walker.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "algo/Algo.h"
#include "base/system/SystemInfo.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "driver/DriverOptions.h"
#include "driver/Sharder.h"
#include "driver/WalkerCache.h"
#include "driver/WorkItems.h"
#include "readdata/ref/FAHandle.h"

namespace {

constexpr int kUnmappedBatch = 100000;

using Engines = std::vector<std::unique_ptr<Algo::Engine>>;

// Steps the engines through [shard.start, shard.end) in windows, keeping the
// cache filled from the lowest position an engine still needs to as far past
// the shard as any engine wants to look.
std::int64_t walkWindows(const Shard& shard, const Contig& contig, std::uint32_t lo, std::uint32_t hi,
                         std::uint32_t window, WalkerCache* cache, Engines& engines) {
  std::int64_t withoutBases = 0;
  static ProfileTimer* advanceTimer = ProfileTimer::get("advance");
  lo = std::max(lo, contig.start);
  hi = std::min(hi, contig.end);
  const std::uint32_t margin = hi > shard.end ? hi - shard.end : 0;
  // 64-bit positions: the last window of a contig near 4 Gb must not wrap.
  for (std::uint64_t from = shard.start; from < shard.end; from += window) {
    const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(from + window, shard.end));
    {
      TimerScope timing(advanceTimer);
      if (cache && lo < to + margin)
        cache->advance(lo, to + margin);
    }
    if (cache)
      withoutBases += cache->readsWithoutBases(static_cast<std::uint32_t>(from), to);
    lo = to;
    for (auto& engine : engines) {
      if (!engine)
        continue;
      engine->process(static_cast<std::uint32_t>(from), to);
      lo = std::min(lo, engine->neededStart());
    }
  }
  return withoutBases;
}

void walkUnmapped(WalkerCache& cache, Engines& engines) {
  static ProfileTimer* noCoorTimer = ProfileTimer::get("exec_no_coor");
  TimerScope timing(noCoorTimer);
  while (cache.fillUnmapped(kUnmappedBatch) > 0)
    for (auto& engine : engines)
      if (engine)
        engine->processUnmapped();
}

}  // namespace

Walker::Walker(Sharder& sharder, const std::vector<Contig>& contigs,
               const ContigNameIndex& contigIndex, const DriverOptions& options,
               std::vector<Algo*> algos, thread_coop* pool, int threadIndex, WithoutBases* withoutBases)
    : sharder_(sharder),
      contigs_(contigs),
      contigIndex_(contigIndex),
      options_(options),
      algos_(std::move(algos)),
      pool_(pool),
      threadIndex_(threadIndex),
      withoutBases_(withoutBases) {}

void Walker::operator()() {
  // A thread that finds nothing left to do (fewer shards than threads, as on
  // a tiny input) leaves before it copies handles and makes engines.
  Shard first;
  if (!sharder_.next(first, threadIndex_))
    return;
  std::unique_ptr<FAHandle> reference;
  if (options_.reference)
    reference = std::make_unique<FAHandle>(*options_.reference);
  std::unique_ptr<WalkerCache> cache;
  if (options_.walkerCache)
    cache = options_.walkerCache->clone(reference.get());
  if (!reference && !cache)
    throw std::invalid_argument("No read input or reference file set");

  AlgoContext context;
  context.mode = options_.mode;
  context.reference = reference.get();
  context.reads = cache ? cache->readCache() : nullptr;
  context.intervals = options_.intervals.get();
  context.commandLine = options_.commandLine;
  context.tempDir = options_.tempDir;
  context.pool = pool_;

  // An algorithm that makes no engine gets no calls and merges nothing.
  Engines engines;
  for (std::size_t i = 0; i < algos_.size(); ++i)
    engines.push_back(algos_[i]->newEngine(&context, static_cast<int>(i)));

  std::int64_t readsBefore = 0;
  std::int64_t withoutBases = 0;
  std::vector<Sharder::Finished> finished;
  const Shard& shard = context.shard;
  context.shard = first;
  do {
    ProfileTimer shardTimes;  // this shard's alone, added to the run's totals at the store
    TimerScope timing(&shardTimes);
    const double t0 = progressLevel > 1 ? wallClockSeconds() : 0.0;

    const Contig* contig = cache ? cache->setContig(shard.contig) : nullptr;
    if (!contig) {
      auto found = contigIndex_.find(shard.contig);
      if (found == contigIndex_.end())
        throw std::runtime_error(std::string("Unknown contig ") + shard.contig);
      contig = &contigs_[static_cast<std::size_t>(found->second)];
    }
    context.contig = contig;

    std::uint32_t lo = shard.end, hi = shard.end;
    for (auto& engine : engines) {
      if (!engine)
        continue;
      engine->beginShard();
      lo = std::min(lo, engine->neededStart());
      hi = std::max(hi, engine->neededEnd());
    }
    if (!isNoCoor(shard.contig))
      withoutBases += walkWindows(shard, *contig, lo, hi, std::max<std::uint32_t>(options_.windowSize, 1),
                                  cache.get(), engines);
    else if (cache)
      walkUnmapped(*cache, engines);

    Sharder::Results results;
    Sharder::ShardCost cost;
    for (auto& engine : engines) {
      results.push_back(engine ? engine->endShard() : nullptr);
      if (results.back())
        cost.resultBytes += results.back()->size();
    }
    timing.stop();
    cost.userMicros = shardTimes.userMicros();
    cost.sysMicros = shardTimes.sysMicros();

    const std::int64_t reads = cache ? cache->readCount() - readsBefore : 0;
    if (progressLevel > 1) {
      const double seconds = wallClockSeconds() - t0;
      const int mem = static_cast<int>(peakMemoryBytes() >> 20);
      if (options_.readCountsKnown)
        std::fprintf(stderr, "%d: %s:%u-%u finished in %.3f s, %ld reads, mem = %dM\n",
                     shard.number, shard.contig, shard.start, shard.end, seconds,
                     static_cast<long>(reads), mem);
      else
        std::fprintf(stderr, "%d: %s:%u-%u finished in %.3f s, mem = %dM\n", shard.number,
                     shard.contig, shard.start, shard.end, seconds, mem);
    }

    // A batch's shards are stored together at its end: one lock for the batch.
    finished.push_back({shard, std::move(results), cost});
    if (!shard.batchContinues)
      sharder_.storeBatch(finished);
    // Helps only with work engines and writers queued (this thread runs one
    // nesting level below the traversal tasks), never with another Walker.
    if (pool_)
      pool_->run(0);
    readsBefore = cache ? cache->readCount() : 0;
  } while (sharder_.next(context.shard, threadIndex_));
  sharder_.storeBatch(finished);  // empty: a batch always ends in a shard of this thread

  if (withoutBases_ && cache) {
    withoutBases_->reads += withoutBases;
    if (cache->withheldReadsWithoutBases())
      withoutBases_->withheld = true;
  }
  for (std::size_t i = 0; i < algos_.size(); ++i)
    if (engines[i])
      algos_[i]->releaseEngine(std::move(engines[i]), static_cast<int>(i));
  // The clone goes first; then no input may keep anything made for the
  // reference copy before the copy goes.
  cache.reset();
  if (reference && options_.walkerCache)
    options_.walkerCache->releaseReference(*reference);
}
