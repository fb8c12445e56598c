// DedupEngine.cpp: Dedup's per-thread work: the windows of each shard, the
// three ways of writing a window's owned reads, and the reads without
// coordinates.
#include "algo/dedup/Dedup.h"

#include <algorithm>

#include "algo/dedup/DuplicateMarking.h"
#include "algo/dedup/MateFixing.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/record/BamRecord.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The reach as distances (0 for the listed-names function, which sets none).
std::uint32_t readahead(const DedupParams& p) { return static_cast<std::uint32_t>(std::max(p.readAhead, 0)); }
std::uint32_t readbehind(const DedupParams& p) { return static_cast<std::uint32_t>(std::max(p.readBehind, 0)); }

bool chimeric(const Read& read) { return read.tid >= 0 && read.mateTid >= 0 && read.tid != read.mateTid; }

}  // namespace

void Dedup::Engine::RecordDeleter::operator()(bam1_t* b) const { freeBamRecord(b); }

Dedup::Engine::Engine(AlgoContext* threadContext, Dedup* algo, std::unique_ptr<ReadWriter> shardWriter)
    : ReadWriterAlgo::Engine(threadContext, algo, std::move(shardWriter)),
      dedup_(algo),
      counters_(algo->libraryCount()),
      histograms_(algo->libraryCount(), DedupMetrics::newHistogram()),
      record_(newBamRecord()) {
  // Copies made on this thread: each reads through a stream of its own.
  for (const auto& reader : algo->scoreReaders()) scoreReaders_.push_back(std::make_unique<VCFCache>(*reader));
}

Dedup::Engine::~Engine() = default;

void Dedup::Engine::beginShard() {
  ReadWriterAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  neededStart_ = lociBelow(shard.start, readbehind(dedup_->params()));
  neededEnd_ = lociBeyond(shard.end, readahead(dedup_->params()));
  dupNames_.clear();
  duplicateReads_.clear();
  mateFixes_.clear();
  for (const auto& reader : scoreReaders_) reader->setContig(shard.contig);
}

void Dedup::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* calcTimer = ProfileTimer::get("calc");
  const Shard& shard = context_->shard;
  const WindowReach reach(from, to, shard.start, shard.end, readahead(dedup_->params()), readbehind(dedup_->params()));
  neededStart_ = reach.neededStart;
  reads_.clear();
  {
    TimerScope timing(fetchTimer);
    // A read without bases is marked like any other (its score is 0) and written as it came.
    context_->reads->getReads(reach.fetchFrom, reach.fetchTo, 0, reads_, ReadCache::Bases::optional);
  }
  if (!scoreReaders_.empty() && !reads_.empty()) loadScores(reach.fetchFrom, reach.fetchTo, reads_);
  TimerScope timing(calcTimer);
  processReads(reach.takeFrom, reach.takeTo, reads_);
}

void Dedup::Engine::loadScores(std::uint32_t fetchFrom, std::uint32_t fetchTo, const std::list<Read*>& reads) {
  static ProfileTimer* advanceTimer = ProfileTimer::get("vcfadvance");
  // The list is in start order: records are filed at the starts of its reads.
  const std::uint32_t scoreFrom = std::min(fetchFrom, reads.front()->pos);
  {
    TimerScope timing(advanceTimer);
    for (const auto& reader : scoreReaders_) reader->advance(scoreFrom, fetchTo);
  }
  events_.clear();
  scoreSources_.clear();
  for (const auto& reader : scoreReaders_) {
    reader->getEvents(scoreFrom, fetchTo, events_);
    scoreSources_.push_back({events_.size(), &reader->path()});
  }
  mateInfo_.load(events_, context_->pool, scoreSources_);
}

void Dedup::Engine::processReads(std::uint32_t from, std::uint32_t to, const std::list<Read*>& reads) {
  const WindowBounds bounds{lowerBound(from), from, to};
  switch (dedup_->function()) {
    case Function::kMark: return markAndWrite(bounds, reads);
    case Function::kFixMate: return fixMatesAndWrite(bounds, reads);
    case Function::kListed: return markListedAndWrite(bounds, reads);
  }
}

LibraryCounters& Dedup::Engine::countersOf(const Read& read) {
  return counters_[static_cast<std::size_t>(dedup_->libraryOf()[static_cast<std::size_t>(read.readGroup->index)])];
}

void Dedup::Engine::markAndWrite(const WindowBounds& bounds, const std::list<Read*>& reads) {
  static ProfileTimer* writeTimer = ProfileTimer::get("write");
  const bool fixing = dedup_->mateFixing(), names = dedup_->outputsNames();
  duplicateReads_.clear();
  if (fixing) mateFixes_.clear();
  markDuplicateGroups(dedup_->params(), mateInfo_, bounds, reads, dedup_->readFlagMask(), duplicateReads_,
                      dedup_->libraryOf(), counters_, dedup_->opticalDistance(), histograms_,
                      fixing ? &mateFixes_ : nullptr);
  TimerScope timing(writeTimer);
  for (Read* read : reads) {
    if (!bounds.owns(*read)) continue;
    const bool duplicate = !duplicateReads_.empty() && duplicateReads_.count(read) != 0;
    if (duplicate) {
      using C = LibraryCounters;
      LibraryCounters& c = countersOf(*read);
      c.add(C::kDuped);
      c.add((read->flag & 0x9) == 0x1 ? C::kDupedPaired : C::kDupedUnpaired);
      if (chimeric(*read)) c.add(C::kDupedChimericPaired);
      if (names) dupNames_.insert(read->name);
      if (names || dedup_->rmdup()) continue;
    } else if (names) {
      continue;
    }
    write(*read, duplicate);
  }
}

void Dedup::Engine::fixMatesAndWrite(const WindowBounds& bounds, const std::list<Read*>& reads) {
  static ProfileTimer* writeTimer = ProfileTimer::get("write");
  mateFixes_.clear();
  fixMate(dedup_->params(), mateInfo_, bounds, reads, dedup_->readFlagMask(), mateFixes_);
  TimerScope timing(writeTimer);
  for (Read* read : reads)
    if (bounds.owns(*read)) write(*read, false);
}

void Dedup::Engine::markListedAndWrite(const WindowBounds& bounds, const std::list<Read*>& reads) {
  static ProfileTimer* writeTimer = ProfileTimer::get("write");
  TimerScope timing(writeTimer);
  for (Read* read : reads) {
    if (!bounds.owns(*read)) continue;
    const bool listed = !dedup_->filterRead(*read);
    if (listed && dedup_->rmdup()) continue;
    write(*read, listed);
  }
}

void Dedup::Engine::write(Read& read, bool duplicate) {
  bam1_t* record = record_.get();
  read.toBam(record);
  if (dedup_->mateFixing() && dedup_->function() != Function::kListed) {
    if (auto fix = mateFixes_.find(&read); fix != mateFixes_.end()) {
      using C = LibraryCounters;
      LibraryCounters& c = countersOf(read);
      if (fix->second.newFlag != record->flag) {
        const std::uint32_t changed = fix->second.newFlag ^ record->flag;
        if (changed & 0x8) c.add(C::kUErrors);
        if (changed & 0x20) c.add(C::kRErrors);
        record->flag = static_cast<std::uint16_t>(fix->second.newFlag);
      }
      if (dedup_->fixisize() && fix->second.newIsize != record->tlen) {
        record->tlen = fix->second.newIsize;
        c.add(C::kIsizeErrors);
      }
    }
  }
  // In the marking output 0x400 says what this run decided: a flag the input
  // carried from an earlier marking is not kept.
  if (dedup_->function() == Function::kMark) record->flag = static_cast<std::uint16_t>(record->flag & ~0x400);
  if (duplicate) record->flag |= 0x400;
  writeRecord(record);
}

void Dedup::Engine::processUnmapped() {
  static ProfileTimer* fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* writeTimer = ProfileTimer::get("write");
  ReadList reads;
  {
    TimerScope timing(fetchTimer);
    context_->reads->takeAllReads(0, reads, ReadCache::Bases::optional);
  }
  TimerScope timing(writeTimer);
  mateFixes_.clear();  // a window's entries name reads the cache may have freed
  for (Read* read : reads) {
    if (dedup_->function() == Function::kListed) {
      // A listed read without coordinates is treated as one with them.
      const bool listed = !dedup_->filterRead(*read);
      if (listed && dedup_->rmdup()) continue;
      write(*read, listed);
      continue;
    }
    countersOf(*read).add(LibraryCounters::kUnmapped);
    if (!dedup_->outputsNames()) write(*read, false);
  }
}

std::unique_ptr<Algo::Result> Dedup::Engine::endShard() {
  reads_.clear();
  // The tables are sums: within a batch of shards (a draft assembly's small
  // contigs) they go on adding up, and go with the batch's last shard or
  // whatever else a shard hands on. Tables that counted nothing go nowhere,
  // and a shard with nothing to hand on hands on no result.
  const bool part = partEnds();
  const bool counted = std::any_of(counters_.begin(), counters_.end(), [](const LibraryCounters& c) { return !c.empty(); }) ||
                       std::any_of(histograms_.begin(), histograms_.end(), [](const Histogram& h) { return !h.bins().empty() || h.maxSeen() != h.min(); });
  const bool tablesGo = counted && (part || !dupNames_.empty() || !context_->shard.batchContinues);
  if (!tablesGo && dupNames_.empty() && !part) return nullptr;
  auto result = std::make_unique<Dedup::Result>();
  closePart(*result);
  if (tablesGo) {
    result->counters = counters_;
    result->histograms = histograms_;
    for (LibraryCounters& c : counters_) c.clear();
    for (Histogram& h : histograms_) h.reset();
  }
  result->dupNames = std::move(dupNames_);
  dupNames_.clear();
  return result;
}
