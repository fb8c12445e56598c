// ThreadCoop.cpp: the per-level queues, the waiting and the workers of thread_coop.
#include "base/ThreadCoop.h"

#include "base/HeapTuning.h"
#include "base/ProfileTimer.h"
#include "base/TimeSnapshot.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int kLevels = 8;
// A thread with no time limit still rescans its queues this often.
constexpr std::chrono::hours kLongestWait{1};

// The calling thread's nesting level, shared by every pool it works for.
thread_local int tNested = 0;

}  // namespace

struct thread_coop::Impl {
  std::vector<std::thread> threads;
  int workers = 0;                // started by startWorker()
  std::atomic<int> waiting{0};    // threads inside the wait of dequeue()
  int liveCount = 1;              // the owner's reference plus one per worker still in its start function
  int lowestWaiting = kLevels;    // lowest level among waiting threads; kLevels when none is registered
  bool timedWaitsEnded = false;   // set by stopWaiting(): positive timeouts act as 0
  std::deque<task_type> taskq[kLevels];
  std::mutex mutex;
  std::condition_variable cond;
  ProfileTimer* idle = nullptr;  // all waiting time, from every thread

  void leave() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--liveCount < 1) cond.notify_all();
  }
};

thread_coop::thread_coop() : impl_(std::make_unique<Impl>()) {
  impl_->idle = ProfileTimer::get("idle");
}

thread_coop::~thread_coop() {
  for (std::thread& t : impl_->threads)
    if (t.joinable()) {
      std::fputs("thread_coop destroyed with a worker thread still running\n", stderr);
      std::terminate();
    }
  // Destroying the queued packaged tasks stores a broken promise in every
  // future still waiting for them.
  for (std::deque<task_type>& q : impl_->taskq) q.clear();
}

void thread_coop::enqueue(task_type task) {
  assert(tNested < kLevels && "nested < (int)taskq.size()");
  if (tNested >= kLevels) throw std::logic_error("thread_coop: tasks nested deeper than 8 levels");
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Wake the waiters only if one of them may take a task at this level.
  if (impl_->lowestWaiting <= tNested) {
    impl_->cond.notify_all();
    impl_->lowestWaiting = kLevels;
  }
  impl_->taskq[tNested].push_back(std::move(task));
}

bool thread_coop::dequeue(task_type& out, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  Impl& p = *impl_;
  const int level = tNested;
  std::unique_lock<std::mutex> lock(p.mutex);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    for (int l = kLevels - 1; l >= level; --l) {
      if (!p.taskq[l].empty()) {
        out = std::move(p.taskq[l].front());
        p.taskq[l].pop_front();
        return true;
      }
    }
    // Queued tasks always go out before the live count is looked at, so a
    // closing pool is drained before its threads give up.
    const Clock::time_point now = Clock::now();
    if ((timeoutMs >= 0 && (now >= deadline || p.timedWaitsEnded)) || p.liveCount < 1) return false;

    TimeSnapshot start;
    if (p.idle) TimeSnapshot::take(start);
    const Clock::time_point until = timeoutMs < 0 ? now + kLongestWait : deadline;
    p.lowestWaiting = std::min(p.lowestWaiting, level);
    p.waiting.fetch_add(1, std::memory_order_relaxed);
    p.cond.wait_until(lock, until);
    p.waiting.fetch_sub(1, std::memory_order_relaxed);
    if (p.idle) {
      TimeSnapshot end;
      TimeSnapshot::take(end);
      p.idle->add(start, end);
    }
  }
}

namespace {
struct Deeper {  // restores the level even if the task slot had no state
  Deeper() { ++tNested; }
  ~Deeper() { --tNested; }
};
}  // namespace

void thread_coop::run(int timeoutMs) {
  for (;;) {
    task_type task;
    if (!dequeue(task, timeoutMs)) return;
    Deeper deeper;
    task();
  }
}

bool thread_coop::runOne() {
  task_type task;
  if (!dequeue(task, 0)) return false;
  Deeper deeper;
  task();
  return true;
}

void thread_coop::worker(const std::function<void()>& start) {
  adviseHugeThreadHeap();
  start();
  impl_->leave();
  run(-1);
}

void thread_coop::startWorker(std::function<void()> start) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ++impl_->liveCount;
  }
  try {
    impl_->threads.emplace_back([this, start = std::move(start)] { worker(start); });
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ++impl_->workers;
  } catch (...) {
    impl_->leave();  // the worker never started: don't hold the pool open for it
    throw;
  }
}

int thread_coop::workerCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->workers;
}

int thread_coop::idleCount() const { return impl_->waiting.load(std::memory_order_relaxed); }

void thread_coop::join() {
  for (std::thread& t : impl_->threads)
    if (t.joinable()) t.join();
}

void thread_coop::release() { impl_->leave(); }

void thread_coop::stopWaiting() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->timedWaitsEnded = true;
  // Every waiter, whatever its level: a timed one must look again and leave.
  impl_->cond.notify_all();
  impl_->lowestWaiting = kLevels;
}

void waitHelping(thread_coop& pool, std::future<void>& f) {
  while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    if (!pool.runOne()) {
      f.wait();
      return;
    }
}

void waitFutures(thread_coop* pool, std::span<std::future<void>> futures) {
  for (std::future<void>& f : futures) {
    if (!f.valid()) throw std::future_error(std::future_errc::no_state);
    pool->run(0);
    f.wait();
  }
  for (std::future<void>& f : futures) f.get();
}
