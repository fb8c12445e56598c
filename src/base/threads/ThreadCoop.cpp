// ThreadCoop.cpp: the per-level queues, the waiting and the workers of thread_coop.
#include "base/threads/ThreadCoop.h"

#include "base/system/HeapTuning.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimeSnapshot.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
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

namespace {

// The shared state of one runSteps round.
class StepRound {
 public:
  explicit StepRound(std::span<PoolStep> steps)
      : steps_(steps),
        next_(std::make_unique<std::atomic<std::size_t>[]>(steps.size())),
        done_(std::make_unique<std::atomic<std::size_t>[]>(steps.size())) {}

  // Steps without items end as they open.
  void start() {
    if (!steps_.empty() && steps_[0].items == 0) closeFrom(0);
  }

  // Takes items until every step's are taken.
  void take() {
    for (std::size_t s = 0; s < steps_.size(); ++s) {
      waitOpen(s);
      if (failed_.load(std::memory_order_acquire)) return;
      const PoolStep& step = steps_[s];
      for (;;) {
        const std::size_t i = next_[s].fetch_add(1, std::memory_order_relaxed);
        if (i >= step.items) break;
        try {
          step.item(i);
        } catch (...) {
          fail(s, i);
        }
        // The last item's thread sees every item's writes, and closes.
        if (done_[s].fetch_add(1, std::memory_order_acq_rel) + 1 == step.items) closeFrom(s);
      }
    }
  }

  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Step s has ended its items: closes it and opens the next step.
  void closeFrom(std::size_t s) {
    for (;;) {
      if (!failed_.load(std::memory_order_acquire) && steps_[s].close) {
        try {
          steps_[s].close();
        } catch (...) {
          fail(s, steps_[s].items);
        }
      }
      if (failed_.load(std::memory_order_acquire)) {
        open(steps_.size());
        return;
      }
      if (++s == steps_.size() || steps_[s].items > 0) {
        open(s);
        return;
      }
    }
  }

  // A close is a short serial part: a waiting thread spins a little before
  // it sleeps (on a busy machine, spinning would take the core from the
  // thread it waits for).
  void waitOpen(std::size_t s) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::microseconds kSpinning{200};
    std::uint32_t seen = closed_.load(std::memory_order_acquire);
    if (seen >= s) return;
    const Clock::time_point since = Clock::now();
    for (unsigned k = 1; seen < s; ++k, seen = closed_.load(std::memory_order_acquire)) {
      if (k % 64 != 0) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else if (Clock::now() - since > kSpinning) {
        closed_.wait(seen, std::memory_order_acquire);
      }
    }
  }

  void open(std::size_t closed) {
    closed_.store(static_cast<std::uint32_t>(closed), std::memory_order_release);
    closed_.notify_all();
  }

  void fail(std::size_t s, std::size_t i) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (!error_ || std::make_pair(s, i) < errorAt_) {
      error_ = std::current_exception();
      errorAt_ = {s, i};
    }
    failed_.store(true, std::memory_order_release);
  }

  std::span<PoolStep> steps_;
  std::unique_ptr<std::atomic<std::size_t>[]> next_;  // per step: the next item to take
  std::unique_ptr<std::atomic<std::size_t>[]> done_;  // per step: items ended
  std::atomic<std::uint32_t> closed_{0};              // steps closed: step s is open once closed_ >= s
  std::atomic<bool> failed_{false};
  std::mutex errorMutex_;
  std::exception_ptr error_;
  std::pair<std::size_t, std::size_t> errorAt_;
};

}  // namespace

void runSteps(thread_coop* pool, std::span<PoolStep> steps) {
  StepRound round(steps);
  round.start();
  // The caller's own thread is one of the workers when it runs a task.
  const int helpers = pool ? pool->workerCount() - (tNested > 0 ? 1 : 0) : 0;
  std::vector<std::future<void>> jobs;
  jobs.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
  for (int k = 0; k < helpers; ++k) jobs.push_back(pool->submit([&round] { round.take(); }));
  round.take();
  if (!jobs.empty()) waitFutures(pool, jobs);
  round.rethrow();
}
