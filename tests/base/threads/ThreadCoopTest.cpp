// ThreadCoopTest.cpp: nesting levels, helping with run(0), draining at close,
// exceptions and broken promises through futures, and the idle timer.
#include "base/threads/ThreadCoop.h"

#include "base/timing/ProfileTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::uint64_t idleCalls() { return ProfileTimer::get("idle")->calls(); }

// Waits (bounded) until `flag` is set; false if it never was.
bool waitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 10000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

// The driver's pattern: `n` workers serve while `running` is up.
void startServingWorkers(thread_coop& pool, const std::atomic<bool>& running, int n) {
  for (int i = 0; i < n; ++i)
    pool.startWorker([&pool, &running] {
      while (running) pool.run(10);
    });
}

}  // namespace

TEST(ThreadCoopTest, RunZeroNeverWaitsWhileTimedWaitsCountAsIdle) {
  thread_coop pool;  // open: the owner still holds it, so run(-1) would wait here
  std::uint64_t before = idleCalls();
  pool.run(0);
  thread_coop::task_type slot;
  EXPECT_FALSE(pool.dequeue(slot, 0));
  EXPECT_EQ(idleCalls(), before);

  int ran = 0;
  for (int i = 0; i < 3; ++i) pool.submit([&] { ++ran; });
  pool.run(0);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(idleCalls(), before);

  ProfileTimer* idle = ProfileTimer::get("idle");
  std::uint64_t idleMicros = idle->realMicros();
  EXPECT_FALSE(pool.dequeue(slot, 20));
  EXPECT_GE(idleCalls(), before + 1);
  EXPECT_GE(idle->realMicros(), idleMicros + 15000);
  pool.release();
}

TEST(ThreadCoopTest, HelperInsideTaskNeverRunsOuterLevelTask) {
  thread_coop pool;
  std::vector<std::string> order;
  pool.submit([&] {
    // Level 1 here: the sibling below waits at level 0 and must stay queued,
    // while the child queued at level 1 is ours to run.
    pool.submit([&] { order.push_back("child"); });
    pool.run(0);
    order.push_back("outer done");
  });
  pool.submit([&] { order.push_back("sibling"); });
  pool.run(0);
  EXPECT_EQ(order, (std::vector<std::string>{"child", "outer done", "sibling"}));
  pool.release();
}

TEST(ThreadCoopTest, DeeperLevelServedFirst) {
  thread_coop pool;
  std::vector<std::string> order;
  pool.submit([&] {      // level 1
    pool.submit([&] {    // level 2
      pool.submit([&] { order.push_back("level 2"); });
      // A fresh thread is at level 0: it queues a level-0 task, then must be
      // handed the older-queued but deeper task first.
      std::thread t([&] {
        pool.submit([&] { order.push_back("level 0"); });
        thread_coop::task_type slot;
        ASSERT_TRUE(pool.dequeue(slot, 0));
        slot();
      });
      t.join();
    });
    pool.run(0);
  });
  pool.run(0);
  EXPECT_EQ(order, (std::vector<std::string>{"level 2", "level 0"}));
  pool.release();
}

TEST(ThreadCoopTest, WaiterWokenOnlyForTasksItMayTake) {
  thread_coop pool;
  std::atomic<bool> waiting{false}, got{false};
  std::thread waiter([&] {
    pool.submit([&] {      // level 1
      pool.submit([&] {    // level 2: wait here for a task
        thread_coop::task_type slot;
        waiting = true;
        if (pool.dequeue(slot, 60000)) {
          slot();
          got = true;
        }
      });
      pool.run(0);
    });
    pool.run(0);
  });
  ASSERT_TRUE(waitFor(waiting));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the wait
  std::uint64_t before = idleCalls();

  std::atomic<bool> deepRan{false};
  pool.submit([&] {      // queued at level 0: the level-2 waiter may not take it
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(idleCalls(), before) << "a level-0 task woke a level-2 waiter";
    EXPECT_FALSE(got);
    pool.submit([&] {    // level 1 -> runs here at level 2
      pool.submit([&] { deepRan = true; });  // level 2: the waiter's to take
      EXPECT_TRUE(waitFor(got));
    });
    pool.run(0);
  });
  pool.run(0);
  waiter.join();
  EXPECT_TRUE(deepRan);
  pool.release();
}

TEST(ThreadCoopTest, ExceptionDeliveredThroughFuture) {
  thread_coop pool;
  std::future<void> bad = pool.submit([] { throw std::runtime_error("task failed: disk full"); });
  std::future<void> good = pool.submit([] {});
  pool.run(0);
  good.get();
  try {
    bad.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed: disk full");
  }
  pool.release();
}

TEST(ThreadCoopTest, QueuedTaskAtDestructionBreaksPromise) {
  std::future<void> orphan;
  bool ran = false;
  {
    thread_coop pool;
    orphan = pool.submit([&] { ran = true; });
    pool.submit([] {});  // nobody holds this one's future: dropped quietly
    pool.release();
  }
  EXPECT_FALSE(ran);
  try {
    orphan.get();
    FAIL() << "no exception";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    EXPECT_EQ(std::string(e.what()).rfind("std::future_error: ", 0), 0u) << e.what();
  }
}

TEST(ThreadCoopTest, ReleasedPoolDrainsQueueThenRunReturns) {
  thread_coop pool;
  int ran = 0;
  for (int i = 0; i < 5; ++i) pool.submit([&] { ++ran; });
  pool.release();
  pool.run(-1);  // closing: runs what is left, then returns instead of waiting
  EXPECT_EQ(ran, 5);
}

TEST(ThreadCoopTest, WorkersHelpNestedJobsAndDrainAtShutdown) {
  // The driver's pattern: workers serve while a running flag is up; tasks
  // split into subtasks and help with run(0) before waiting on the futures.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    thread_coop pool;
    std::atomic<bool> running{true};
    startServingWorkers(pool, running, threads);

    std::atomic<long> sum{0};
    std::vector<std::future<void>> jobs;
    for (int j = 0; j < 50; ++j)
      jobs.push_back(pool.submit([&, j] {
        std::vector<std::future<void>> parts;
        for (int k = 0; k < 20; ++k) parts.push_back(pool.submit([&, j, k] { sum += j * 100 + k; }));
        for (std::future<void>& f : parts) {
          pool.run(0);
          f.get();
        }
      }));
    for (std::future<void>& f : jobs) f.get();  // the owner waits without helping
    EXPECT_EQ(sum, 50L * 20 * 49 / 2 * 100 + 50L * (19 * 20 / 2));

    // Work queued while the pool shuts down still runs.
    running = false;
    std::atomic<int> late{0};
    for (int i = 0; i < 10; ++i) pool.submit([&] { ++late; });
    pool.release();
    pool.join();
    EXPECT_EQ(late, 10);
  }
}

TEST(ThreadCoopTest, StopWaitingEndsTimedWaitsAtOnce) {
  // Workers loop on hour-long waits, as the driver's loop on its own: only
  // stopWaiting() can let them see the cleared flag within the test's life.
  constexpr int kHour = 3600000;
  thread_coop pool;
  std::atomic<bool> running{true};
  std::atomic<int> left{0};
  for (int i = 0; i < 3; ++i)
    pool.startWorker([&] {
      while (running) pool.run(kHour);
      ++left;
    });
  std::atomic<bool> served{false};
  pool.submit([&] { served = true; });
  ASSERT_TRUE(waitFor(served));
  // Let the workers settle into their waits, so the wake-up is what ends them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  running = false;
  pool.stopWaiting();
  // Bounded far below the hour; a failure ends in the destructor's terminate.
  for (int i = 0; i < 10000 && left < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(left, 3) << "workers still waiting after stopWaiting()";

  pool.release();
  pool.join();

  // A wait begun after the stop does not wait either (a worker that saw the
  // flag just before it was cleared), and queued tasks still go out first.
  thread_coop stopped;
  stopped.stopWaiting();
  int ran = 0;
  stopped.submit([&] { ++ran; });
  thread_coop::task_type slot;
  ASSERT_TRUE(stopped.dequeue(slot, kHour));
  slot();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(stopped.dequeue(slot, kHour));
  stopped.release();
}

TEST(ThreadCoopTest, EmptyStartFunctionThrows) {
  thread_coop pool;
  EXPECT_THROW(pool.worker(std::function<void()>()), std::bad_function_call);
  pool.release();
}

TEST(ThreadCoopTest, RunOneRunsOneTaskOneLevelDeeper) {
  thread_coop pool;
  EXPECT_FALSE(pool.runOne());  // nothing queued: returns at once
  std::vector<std::string> order;
  pool.submit([&] {
    order.push_back("first");
    // Inside the task the caller is one level deeper: its own queue only.
    pool.submit([&] { order.push_back("nested"); });
    EXPECT_TRUE(pool.runOne());
    EXPECT_FALSE(pool.runOne());  // "second" waits at level 0
  });
  pool.submit([&] { order.push_back("second"); });
  EXPECT_TRUE(pool.runOne());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "nested"}));
  EXPECT_TRUE(pool.runOne());
  EXPECT_FALSE(pool.runOne());
  EXPECT_EQ(order.back(), "second");
  pool.release();
}

TEST(ThreadCoopTest, WaitFuturesRethrowsTheFirstFailureAfterAllJobsEnded) {
  thread_coop pool;  // no worker thread: the waiting thread runs every job itself
  std::vector<std::future<void>> none;
  waitFutures(&pool, none);  // an empty range touches nothing

  // Each job notes its order and thread: without workers the caller runs them
  // all, in queue order.
  std::atomic<int> ended{0};
  std::vector<std::pair<int, std::thread::id>> ran;
  std::vector<std::future<void>> jobs;
  jobs.push_back(pool.submit([&] {
    ran.emplace_back(1, std::this_thread::get_id());
    ++ended;
  }));
  jobs.push_back(pool.submit([&] {
    ran.emplace_back(2, std::this_thread::get_id());
    ++ended;
    throw std::runtime_error("second");
  }));
  jobs.push_back(pool.submit([&] {
    ran.emplace_back(3, std::this_thread::get_id());
    ++ended;
    throw std::runtime_error("third");
  }));
  try {
    waitFutures(&pool, jobs);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second");
  }
  EXPECT_EQ(ended, 3);  // every job ran before the exception left
  const std::thread::id caller = std::this_thread::get_id();
  EXPECT_EQ(ran, (std::vector<std::pair<int, std::thread::id>>{{1, caller}, {2, caller}, {3, caller}}));
  EXPECT_FALSE(jobs[0].valid());
  EXPECT_FALSE(jobs[1].valid());
  EXPECT_TRUE(jobs[2].valid());  // later futures are left as they were

  std::vector<std::future<void>> stateless(1);
  EXPECT_THROW(waitFutures(&pool, stateless), std::future_error);
}

TEST(ThreadCoopTest, WaitFuturesHelpsSoNestedWaitsFinish) {
  // Two workers and the caller: fewer threads than outer jobs, each of which
  // waits for parts of its own, so only helping keeps them all moving.
  for (int threads : {0, 1, 2, 3}) {
    SCOPED_TRACE(threads);
    thread_coop pool;
    std::atomic<bool> running{true};
    startServingWorkers(pool, running, threads);
    std::atomic<long> sum{0};
    std::vector<std::future<void>> jobs;
    for (int j = 0; j < 8; ++j)
      jobs.push_back(pool.submit([&, j] {
        std::vector<std::future<void>> parts;
        for (int k = 0; k < 10; ++k) parts.push_back(pool.submit([&, j, k] { sum += j * 10 + k; }));
        waitFutures(&pool, parts);
      }));
    waitFutures(&pool, jobs);
    EXPECT_EQ(sum, 80L * 79 / 2);
    running = false;
    pool.release();
    pool.join();
  }
}

// idleCount tells how many threads wait for a task: none before the workers
// start, each serving worker while the queue is empty, one fewer while a task
// holds a worker, none once the pool has closed.
TEST(ThreadCoopTest, IdleCountFollowsTheWaitingWorkers) {
  thread_coop pool;
  EXPECT_EQ(pool.idleCount(), 0);
  std::atomic<bool> running{true};
  startServingWorkers(pool, running, 2);
  auto reaches = [&pool](int n) {
    for (int i = 0; i < 10000 && pool.idleCount() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pool.idleCount() == n;
  };
  EXPECT_TRUE(reaches(2));
  std::atomic<bool> started{false}, go{false};
  std::future<void> held = pool.submit([&] {
    started = true;
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(waitFor(started));
  EXPECT_TRUE(reaches(1));
  go = true;
  held.get();
  EXPECT_TRUE(reaches(2));
  running = false;
  pool.stopWaiting();
  pool.release();
  pool.join();
  EXPECT_EQ(pool.idleCount(), 0);
}

// runSteps: every item of a step, then its close, before any item of the
// next step, whether inline, on a pool, or from inside a pool task; a step
// without items still closes, in turn.
TEST(ThreadCoopTest, RunStepsClosesEachStepBetweenItsItemsAndTheNext) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    thread_coop pool;
    std::atomic<bool> running{true};
    if (mode > 0) startServingWorkers(pool, running, 4);
    std::vector<int> first(200, 0), second(300, 0);
    std::atomic<int> early{0};
    std::vector<std::string> closes;
    long firstSum = -1;
    std::vector<PoolStep> steps(3);
    steps[0].items = first.size();
    steps[0].item = [&](std::size_t i) { first[i] = static_cast<int>(i) + 1; };
    steps[0].close = [&] {
      firstSum = 0;
      for (int v : first) firstSum += v;
      closes.push_back("first");
    };
    steps[1].close = [&] { closes.push_back("empty"); };
    steps[2].items = second.size();
    steps[2].item = [&](std::size_t i) {
      if (firstSum != 200L * 201 / 2 || closes.size() != 2) ++early;
      second[i] = 1;
    };
    steps[2].close = [&] { closes.push_back("second"); };
    if (mode == 2) {
      pool.submit([&] { runSteps(&pool, steps); }).get();
    } else {
      runSteps(mode ? &pool : nullptr, steps);
    }
    EXPECT_EQ(firstSum, 200L * 201 / 2);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(std::count(second.begin(), second.end(), 1), 300);
    EXPECT_EQ(closes, (std::vector<std::string>{"first", "empty", "second"}));
    running = false;
    pool.stopWaiting();
    pool.release();
    pool.join();
  }
}

// A failed item or close: the step's other items still end, no later step
// begins, and the first failure in (step, item) order is rethrown.
TEST(ThreadCoopTest, RunStepsRethrowsTheFirstFailureAndStops) {
  for (const bool inClose : {false, true}) {
    SCOPED_TRACE(inClose);
    thread_coop pool;
    std::atomic<bool> running{true};
    startServingWorkers(pool, running, 4);
    std::atomic<int> ran{0}, later{0};
    std::vector<PoolStep> steps(2);
    steps[0].items = 40;
    steps[0].item = [&](std::size_t i) {
      ++ran;
      if (!inClose && (i == 31 || i == 7)) throw std::runtime_error("item " + std::to_string(i));
    };
    steps[0].close = [&] {
      if (inClose) throw std::runtime_error("close");
    };
    steps[1].items = 5;
    steps[1].item = [&](std::size_t) { ++later; };
    try {
      runSteps(&pool, steps);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), inClose ? "close" : "item 7");
    }
    EXPECT_EQ(ran, 40);
    EXPECT_EQ(later, 0);
    running = false;
    pool.stopWaiting();
    pool.release();
    pool.join();
  }
}
