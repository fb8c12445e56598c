// ShardScheduler.cpp: per-thread queues of traverse groups and work stealing.
#include "driver/ShardScheduler.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "driver/DriverOptions.h"
#include "driver/WorkItems.h"

ShardScheduler::ShardScheduler(const DriverOptions& options)
    : queues_(static_cast<std::size_t>(std::max(options.threadCount, 1))),
      batchRest_(queues_.size()),
      batchBases_(std::max<std::uint32_t>(options.shardSize, 1)),
      random_{7919, 0, 0},
      groupRefLen_(std::max(options.groupRefLen, 1)),
      groupChrNum_(options.groupChrNum),
      interPolicy_(options.interPolicy),
      intraPolicy_(options.intraPolicy) {}

ShardScheduler::~ShardScheduler() = default;

bool ShardScheduler::next(Shard& out, int threadIndex, bool earliest) {
  if (takeBatchRest(out, threadIndex))
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return nextLocked(out, threadIndex, earliest);
}

bool ShardScheduler::takeBatchRest(Shard& out, int threadIndex) {
  Queue& rest = batchRest_[static_cast<std::size_t>(threadIndex)];
  if (rest.empty())
    return false;
  out = rest.front();
  rest.pop_front();
  return true;
}

bool ShardScheduler::nextLocked(Shard& out, int threadIndex, bool earliest) {
  const auto thread = static_cast<std::size_t>(threadIndex);
  if (takeBatchRest(out, threadIndex))
    return true;
  Queue* chosen = &queues_[thread];
  if (earliest) {
    // The front of each queue is its smallest number (and a batch's first).
    bool found = false;
    for (Queue& q : queues_)
      if (!q.empty() && (!found || q.front().number < chosen->front().number)) {
        chosen = &q;
        found = true;
      }
  }
  if (chosen->empty() && !refillQueue(*chosen))
    return steal(out, threadIndex);
  take(*chosen, chosen->begin(), out, threadIndex);
  return true;
}

void ShardScheduler::take(Queue& queue, Queue::iterator at, Shard& out, int threadIndex) {
  out = *at;
  auto end = std::next(at);
  for (auto last = at; last->batchContinues; ++last)
    ++end;
  Queue& rest = batchRest_[static_cast<std::size_t>(threadIndex)];
  rest.insert(rest.end(), std::next(at), end);
  queue.erase(at, end);
}

bool ShardScheduler::steal(Shard& out, int threadIndex) {
  Queue* victim = nullptr;
  if (interPolicy_ == 0 || interPolicy_ == 1) {
    for (Queue& q : queues_) {
      if (q.empty())
        continue;
      if (!victim || (interPolicy_ == 0 ? q.size() < victim->size() : q.size() > victim->size()))
        victim = &q;
    }
  } else {
    std::vector<Queue*> nonEmpty;
    for (Queue& q : queues_)
      if (!q.empty())
        nonEmpty.push_back(&q);
    if (!nonEmpty.empty())
      victim = nonEmpty[static_cast<std::size_t>(nrand48(random_)) % nonEmpty.size()];
  }
  if (!victim)
    return false;
  auto at = victim->begin();
  if (intraPolicy_ == 1)
    at = std::prev(victim->end());
  else if (intraPolicy_ == 2)
    at += static_cast<std::ptrdiff_t>(static_cast<std::size_t>(nrand48(random_)) % victim->size());
  // A batch goes whole: from the shard drawn back to its batch's first.
  while (at != victim->begin() && std::prev(at)->batchContinues)
    --at;
  take(*victim, at, out, threadIndex);
  return true;
}

// A group ends with the shard that brings its bases to the group length, that
// opens one contig more than the group may span, or that holds unmapped reads.
// Empty shards add no bases, so with the defaults they never end a group alone.
// A placed shard shorter than the shard size opens a batch, which takes the
// shards that follow for as long as they fit in the shard size together; a
// group goes on to the end of its last batch. All of it depends on the order
// of cutting alone, never on the thread that cuts, so the batches are the same
// whatever the thread count.
bool ShardScheduler::refillQueue(Queue& queue) {
  queue.clear();
  const char* contig = nullptr;
  bool first = true;
  std::int64_t spanStart = 0, finished = 0, span = 0;
  int contigs = 0;
  bool groupEnded = false, batchOpen = false;
  std::uint64_t batchSpan = 0;
  Shard s;
  while (cutBuffered(s)) {
    const std::uint64_t length = s.end > s.start ? s.end - s.start : 0;
    const bool placed = !isNoCoor(s.contig);
    const bool joins = batchOpen && placed && batchSpan + length <= batchBases_;
    if (groupEnded && !joins) {
      // Cut past the group's end while its last batch was open: it starts the next.
      uncut_ = s;
      break;
    }
    if (joins) {
      queue.back().batchContinues = true;
      batchSpan += length;
    } else {
      batchSpan = length;
    }
    batchOpen = placed && batchSpan < batchBases_;
    queue.push_back(s);
    if (!first && s.contig == contig) {
      span = std::max<std::int64_t>(0, std::int64_t{s.end} - spanStart);
    } else {
      finished += span;
      ++contigs;
      spanStart = s.start;
      span = std::max<std::int64_t>(0, std::int64_t{s.end} - s.start);
      contig = s.contig;
      first = false;
    }
    groupEnded = groupEnded || finished + span >= groupRefLen_ || contigs > groupChrNum_ || !placed;
    if (groupEnded && !batchOpen)
      break;
  }
  return !queue.empty();
}

bool ShardScheduler::cutBuffered(Shard& out) {
  if (!uncut_)
    return cutNext(out);
  out = *uncut_;
  uncut_.reset();
  return true;
}
