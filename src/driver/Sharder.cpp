// Sharder.cpp: cutting shards, the result store, the merge frontier,
// back-pressure and the progress lines.
#include "driver/Sharder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/system/SystemInfo.h"
#include "driver/DriverOptions.h"
#include "driver/WorkItems.h"

// A run that reaches no 5 % step this soon still says that it is going.
static constexpr std::chrono::seconds kFirstLineDelay{2};

Sharder::Sharder(std::vector<Shard> items, const DriverOptions& options)
    : ShardScheduler(options),
      items_(std::move(items)),
      shardSize_(options.shardSize > 0 ? options.shardSize : 1),
      capacity_(static_cast<std::uint32_t>(options.schedulerCapacity)),
      capacity80_(static_cast<std::uint32_t>(capacity_ * 0.8)),
      memoryCapacity_(options.schedulerMemoryCapacity),
      memoryCapacity80_(static_cast<std::int64_t>(static_cast<double>(memoryCapacity_) * 0.8)),
      activeWalkers_(options.threadCount),
      startTime_(wallClockSeconds()),
      firstLineDue_(std::chrono::steady_clock::now() + kFirstLineDelay) {
  const auto n = static_cast<std::int32_t>(items_.size());
  if (n > 0) {
    std::int32_t k = 0;
    while (k < n && isNoCoor(items_[static_cast<std::size_t>(n - 1 - k)].contig))
      ++k;
    limit_ = n;
    if (k > 0 && k < n) {
      // Unmapped reads are cut first (they take long and depend on nothing)
      // but merged last; the merge waits until the ordinary items start.
      currentItem_ = n - k;
      wrap_ = n - k;
      readyNumber_ = -1;
    } else {
      currentItem_ = 0;
      readyNumber_ = 0;
    }
    nextStart_ = items_[static_cast<std::size_t>(currentItem_)].start;
    openItem_ = currentItem_;
    readyItem_ = 0;
  }
  itemRanges_.assign(items_.size(), {0, -1});
  for (const Shard& item : items_)
    if (item.start < item.end)
      totalBases_ += item.end - item.start;
}

Sharder::~Sharder() = default;

bool Sharder::next(Shard& out, int threadIndex, bool earliest) {
  if (takeBatchRest(out, threadIndex))
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return nextLocked(out, threadIndex, earliest || activeWalkers_ < 2);
}

bool Sharder::cutNext(Shard& out) {
  if (currentItem_ < 0)
    return false;
  const Shard& item = items_[static_cast<std::size_t>(currentItem_)];
  out = item;
  out.start = nextStart_;
  out.number = nextNumber_++;
  numberToItem_.push_back(currentItem_);
  // In 64 bits, so that a contig near 4 Gb cannot wrap the cursor round.
  const std::uint64_t end = std::uint64_t{nextStart_} + shardSize_;
  if (end < item.end) {
    out.end = static_cast<std::uint32_t>(end);
    nextStart_ = out.end;
    return true;
  }
  // The item's last shard (or its only one, possibly empty).
  out.end = item.end;
  ++currentItem_;
  if (currentItem_ < limit_) {
    nextStart_ = items_[static_cast<std::size_t>(currentItem_)].start;
    if (currentItem_ != openItem_) {
      itemRanges_[static_cast<std::size_t>(openItem_)].second = nextNumber_;
      openItem_ = currentItem_;
      itemRanges_[static_cast<std::size_t>(openItem_)].first = nextNumber_;
    }
  } else if (wrap_ > 0) {
    // The unmapped-read items are cut: go back to the ordinary ones, and let
    // the merge start with them.
    limit_ = wrap_;
    wrap_ = 0;
    currentItem_ = 0;
    nextStart_ = items_[0].start;
    if (openItem_ != 0) {
      itemRanges_[static_cast<std::size_t>(openItem_)].second = nextNumber_;
      openItem_ = 0;
      itemRanges_[0].first = nextNumber_;
    }
    readyNumber_ = itemRanges_[0].first;
    readyItem_ = 0;
  } else {
    currentItem_ = -1;
    itemRanges_[static_cast<std::size_t>(openItem_)].second = nextNumber_;
    mergeCv_.notify_one();
  }
  return true;
}

void Sharder::advanceReady() {
  ++readyNumber_;
  if (readyNumber_ != itemRanges_[static_cast<std::size_t>(readyItem_)].second)
    return;
  ++readyItem_;
  if (readyItem_ >= static_cast<std::int32_t>(items_.size()))
    readyItem_ = -1;
  else
    readyNumber_ = itemRanges_[static_cast<std::size_t>(readyItem_)].first;
}

bool Sharder::isReady(const Key& key) const {
  return readyItem_ == -1 || key.first < readyItem_ ||
         (key.first == readyItem_ && key.second < readyNumber_);
}

// Progress output serialised across the process, also against other Sharders.
static std::mutex progressMutex;

static void writeProgressLine(const char* line, std::size_t length) {
  // A caller may listen on a socket given as standard input; any other
  // standard input (a file opened read-write, a terminal, a pipe) is never
  // written to. Tested once.
  static const bool inputIsSocket = [] {
    struct stat st;
    return ::fstat(0, &st) == 0 && S_ISSOCK(st.st_mode);
  }();
  std::lock_guard<std::mutex> lock(progressMutex);
  // Failed writes are of no consequence to the run.
  if (inputIsSocket)
    (void)!::write(0, line, length);
  (void)!::write(2, line, length);
}

// A line each time the bases done pass a new multiple of 5 % of the total,
// and a first one once it is due.
void Sharder::reportProgress(const Shard& shard, const Key& key) {
  const std::int64_t length = shard.start < shard.end ? shard.end - shard.start : 0;
  if (length > 0 && !isNoCoor(shard.contig) && key > furthest_) {
    furthest_ = key;
    furthestContig_ = shard.contig;
    furthestStart_ = shard.start;
  }
  if (totalBases_ == 0) {
    basesDone_ += length;
    return;
  }
  const std::int64_t before = basesDone_ * 100 / totalBases_;
  basesDone_ += length;
  const std::int64_t now = basesDone_ * 100 / totalBases_;
  if (before / 5 < now / 5 || (!reported_ && std::chrono::steady_clock::now() >= firstLineDue_))
    writeProgress(now);
}

void Sharder::writeProgress(std::int64_t percent) {
  reported_ = true;
  const double elapsed = wallClockSeconds() - startTime_;
  double remaining = 0;
  if (percent > 0)
    remaining = elapsed / static_cast<double>(percent) * static_cast<double>(100 - percent);
  else if (basesDone_ > 0)
    remaining = elapsed / static_cast<double>(basesDone_) * static_cast<double>(totalBases_ - basesDone_);
  // Before any shard with bases has finished, the place where the run starts.
  const char* contig = furthestContig_ ? furthestContig_ : items_.front().contig;
  const std::uint32_t start = furthestContig_ ? furthestStart_ : items_.front().start;
  char line[1024];
  int n = std::snprintf(
      line, sizeof line,
      "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user %.1fs, "
      "sys %.1fs, output queue size %d\n",
      static_cast<int>(percent), contig, static_cast<int>(start + 1), elapsed, remaining,
      static_cast<int>(peakMemoryBytes() >> 20), static_cast<double>(userMicros_) / 1000000,
      static_cast<double>(sysMicros_) / 1000000, static_cast<int>(store_.size()));
  if (n > 0)
    writeProgressLine(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

void Sharder::store(const Shard& shard, Results results, const ShardCost& cost) {
  Finished one{shard, std::move(results), cost};
  storeAll(&one, 1);
}

void Sharder::storeBatch(std::vector<Finished>& batch) {
  if (!batch.empty())
    storeAll(batch.data(), batch.size());
  batch.clear();
}

void Sharder::storeAll(Finished* first, std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  --activeWalkers_;
  bool advanced = false;
  for (Finished* f = first; f != first + count; ++f) {
    memoryInUse_ += f->cost.resultBytes;
    userMicros_ += f->cost.userMicros;
    sysMicros_ += f->cost.sysMicros;
    const Key key{numberToItem_[static_cast<std::size_t>(f->shard.number)], f->shard.number};
    if (progressLevel != 0)
      reportProgress(f->shard, key);

    auto it = store_.emplace(key, Entry{f->shard, std::move(f->results)}).first;
    if (key.first == readyItem_ && key.second == readyNumber_) {
      advanceReady();
      // Entries stored earlier may now be next in line: they follow this one in
      // key order, which is merge order.
      for (++it; it != store_.end() && readyItem_ >= 0; ++it) {
        const Key& k = it->first;
        if (k.first < readyItem_ || (k.first == readyItem_ && k.second < readyNumber_))
          continue;
        if (k.first > readyItem_ || k.second > readyNumber_)
          break;
        advanceReady();
      }
      advanced = true;
    }
  }
  const Shard& shard = first[count - 1].shard;
  // Wait only for shards beyond the frontier, and never when every other
  // traversal thread is in here too: the one left going must reach the shard
  // the merge waits for. Nor within a batch: its following shards, which no
  // other thread may take, can be the ones the merge waits for.
  if (activeWalkers_ > 0 && !shard.batchContinues) {
    while (readyNumber_ >= 0 && readyNumber_ < shard.number &&
           (store_.size() > capacity_ || memoryInUse_ > memoryCapacity_)) {
      if (advanced) {
        advanced = false;
        mergeCv_.notify_one();
      }
      walkerCv_.wait(lock);
      if (activeWalkers_ == 0)
        break;
    }
  }
  ++activeWalkers_;
  // Woken outside the mutex: waking a thread can take tens of microseconds on
  // a virtual machine, and every other traversal thread would queue behind
  // it. The merge thread looks at the store under the mutex before it
  // sleeps, so the wake-up cannot be missed.
  lock.unlock();
  // Within a batch the merge is woken once, at its last shard: waking it for
  // each short shard cost two system calls a shard.
  if (advanced && !shard.batchContinues)
    mergeCv_.notify_one();
}

bool Sharder::takeReady(std::vector<Entry>& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!store_.empty() && isReady(store_.begin()->first)) {
      out.push_back(std::move(store_.begin()->second));
      store_.erase(store_.begin());
    }
    if (!out.empty())
      return true;
    if (currentItem_ == -1 && readyItem_ == -1)
      return false;
    if (progressLevel != 0 && !reported_ && totalBases_ > 0) {
      if (mergeCv_.wait_until(lock, firstLineDue_) == std::cv_status::timeout && !reported_)
        writeProgress(basesDone_ * 100 / totalBases_);
    } else {
      mergeCv_.wait(lock);
    }
  }
}

void Sharder::release(std::int64_t resultBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  memoryInUse_ -= resultBytes;
  if (store_.size() <= capacity80_ && memoryInUse_ <= memoryCapacity80_)
    walkerCv_.notify_all();
}
