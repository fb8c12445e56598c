// CNVCounting.cpp: CNV's per-thread read counting over the targets of each
// window, and the merge of every shard's counts into the counts matrix.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "algo/cnv/CNV.h"
#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/ref/Contig.h"

namespace cnv {

// Reads per sample column of each target a shard hit, by target index.
class CNV::Counts : public Algo::Result {
 public:
  std::map<int, std::vector<std::int32_t>> byTarget;
};

// A window is skipped without fetching its reads when the next target starts
// this far beyond its end.
constexpr std::int64_t kTargetLookahead = 1000;

class CNV::CountEngine : public Algo::Engine {
 public:
  CountEngine(AlgoContext* threadContext, CNV* cnv)
      : Engine(threadContext, cnv),
        cnv_(cnv),
        numSamples_(cnv->sampleList_.size()),
        headerSampleColumn_(cnv->headerSampleColumn_),
        counts_(std::make_unique<Counts>()) {}

  void beginShard() override {
    Engine::beginShard();
    counts_ = std::make_unique<Counts>();
    lastIndex_ = -1;
    lastCounts_ = nullptr;
  }

  void process(std::uint32_t from, std::uint32_t to) override;

  std::unique_ptr<Result> endShard() override {
    auto done = std::move(counts_);
    counts_ = std::make_unique<Counts>();
    lastIndex_ = -1;
    lastCounts_ = nullptr;
    return done;
  }

 private:
  std::int32_t* countsOf(int targetIndex) {
    if (targetIndex != lastIndex_) {
      auto [it, added] = counts_->byTarget.try_emplace(targetIndex);
      if (added) it->second.assign(numSamples_, 0);
      lastIndex_ = targetIndex;
      lastCounts_ = it->second.data();
    }
    return lastCounts_;
  }

  CNV* cnv_;
  std::size_t numSamples_;
  std::vector<int> headerSampleColumn_;  // a private copy: lookups need no lock
  std::unique_ptr<Counts> counts_;
  std::vector<Read*> reads_;            // a window's reads, kept for its capacity
  int lastIndex_ = -1;                  // the target of the latest hit, and
  std::int32_t* lastCounts_ = nullptr;  // its counts: reads hit runs of one target
};

void CNV::CountEngine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;
  if (!context_->reads) return;
  const ContigTargets* contig = cnv_->contigTargets(context_->shard.contig);
  if (!contig || contig->targets.empty()) return;
  // Only the bases the reference holds count as the window.
  std::uint32_t end = to;
  if (context_->contig) end = std::min(end, context_->contig->end);
  if (end <= from) return;

  // The cursor is found afresh for every window rather than carried from the
  // last one: a thread may be handed an earlier shard of a contig after a
  // later one. Targets before it end at or before every read taken here.
  const std::uint32_t low = lowerBound(from);
  const std::vector<NamedInterval>& targets = contig->targets;
  const std::vector<std::uint32_t>& maxEnd = contig->maxEnd;
  const std::size_t n = targets.size();
  std::size_t cursor = static_cast<std::size_t>(
      std::partition_point(maxEnd.begin(), maxEnd.end(), [low](std::uint32_t e) { return e <= low; }) - maxEnd.begin());
  if (cursor == n) return;
  if (static_cast<std::int64_t>(targets[cursor].start) - static_cast<std::int64_t>(end) > kTargetLookahead) return;

  std::vector<Read*>& reads = reads_;
  reads.clear();
  {
    static ProfileTimer* const timer = ProfileTimer::get("fetch_reads");
    TimerScope timing(timer);
    // A read stored without bases is not counted (below): the fetch leaves it
    // out, and the run says how many it left.
    context_->reads->getReads(from, end, cnv_->readFlagMask_, reads);
  }
  static ProfileTimer* const findTimer = ProfileTimer::get("find_interval");
  TimerScope timing(findTimer);
  for (const Read* read : reads) {
    if (read->len <= 0 || read->pos == read->end) continue;
    // A read that starts before the window was counted in an earlier one.
    if (read->pos < low) continue;
    const ReadGroup* group = read->readGroup;
    if (!group || group->sampleIndex < 0 || static_cast<std::size_t>(group->sampleIndex) >= headerSampleColumn_.size())
      continue;
    const int column = headerSampleColumn_[static_cast<std::size_t>(group->sampleIndex)];
    // Reads come by start, so targets that end before this one starts are
    // out of reach of the rest too.
    while (cursor < n && maxEnd[cursor] <= read->pos) ++cursor;
    // Counted over its aligned bases: 5D95M (a deletion read as N) counts
    // where 95M five bases on does.
    const std::uint32_t start = read->alignedStart(), stop = read->alignedEnd();
    for (std::size_t i = cursor; i < n && targets[i].start < stop; ++i)
      if (targets[i].end > start && contig->index[i] >= 0) ++countsOf(contig->index[i])[column];
  }
}

std::unique_ptr<Algo::Engine> CNV::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<CountEngine>(threadContext, this);
}

void CNV::processResult(const Shard&, std::unique_ptr<Result> result, int) {
  auto* counts = static_cast<Counts*>(result.get());
  const int columns = countsView_->cols();
  for (const auto& [target, perSample] : counts->byTarget)
    for (int c = 0; c < columns && c < static_cast<int>(perSample.size()); ++c)
      if (perSample[static_cast<std::size_t>(c)] != 0)
        countsView_->set(target, c, countsView_->get(target, c) + perSample[static_cast<std::size_t>(c)]);
}

}  // namespace cnv
