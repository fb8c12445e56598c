// ShardScheduler.cpp: per-thread queues of traverse groups and work stealing.
#include "driver/ShardScheduler.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>

#include "driver/DriverOptions.h"
#include "driver/WorkItems.h"

ShardScheduler::ShardScheduler(const DriverOptions& options)
    : queues_(static_cast<std::size_t>(std::max(options.threadCount, 1))),
      random_{7919, 0, 0},
      groupRefLen_(std::max(options.groupRefLen, 1)),
      groupChrNum_(options.groupChrNum),
      interPolicy_(options.interPolicy),
      intraPolicy_(options.intraPolicy) {}

ShardScheduler::~ShardScheduler() = default;

bool ShardScheduler::next(Shard& out, int threadIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextLocked(out, threadIndex);
}

bool ShardScheduler::nextLocked(Shard& out, int threadIndex) {
  Queue* chosen = &queues_[0];
  if (threadIndex < 0) {
    // Earliest mode: the front of each queue is its smallest number.
    bool found = false;
    for (Queue& q : queues_)
      if (!q.empty() && (!found || q.front().number < chosen->front().number)) {
        chosen = &q;
        found = true;
      }
  } else {
    chosen = &queues_[static_cast<std::size_t>(threadIndex)];
  }
  if (chosen->empty() && !refillQueue(*chosen))
    return steal(out);
  out = chosen->front();
  chosen->pop_front();
  return true;
}

bool ShardScheduler::steal(Shard& out) {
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
  if (intraPolicy_ == 0) {
    out = victim->front();
    victim->pop_front();
  } else if (intraPolicy_ == 1) {
    out = victim->back();
    victim->pop_back();
  } else {
    auto at = victim->begin() +
              static_cast<std::ptrdiff_t>(static_cast<std::size_t>(nrand48(random_)) % victim->size());
    out = *at;
    victim->erase(at);
  }
  return true;
}

// A group ends with the shard that brings its bases to the group length, that
// opens one contig more than the group may span, or that holds unmapped reads.
// Empty shards add no bases, so with the defaults they never end a group alone.
bool ShardScheduler::refillQueue(Queue& queue) {
  queue.clear();
  const char* contig = nullptr;
  bool first = true;
  std::int64_t spanStart = 0, finished = 0, span = 0;
  int contigs = 0;
  Shard s;
  while (cutNext(s)) {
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
    if (finished + span >= groupRefLen_ || contigs > groupChrNum_ || isNoCoor(s.contig))
      break;
  }
  return !queue.empty();
}
