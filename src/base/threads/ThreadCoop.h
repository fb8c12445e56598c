// ThreadCoop.h: thread_coop, the run's task pool, where worker threads and any
// thread waiting for work it handed out run queued tasks cooperatively.
#pragma once
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// Tasks wait in one queue per nesting level (0 to 7). A task runs one level
// deeper than the thread that ran it and queues its own tasks at that deeper
// level; a thread takes tasks only at its own level or deeper, deepest first,
// oldest first within a level. So a thread helping from inside a task only ever
// runs work nested under some task, never an unrelated outer task.
//
// Life cycle: construct; startWorker() N times; submit work; when done, make
// the start functions return (stopWaiting() ends their timed waits at once),
// release(), join(); destroy. Every method but the
// destructor, startWorker() and join() may be called from any thread.
class thread_coop {
 public:
  // Running it stores completion or the exception thrown into its future.
  using task_type = std::packaged_task<void()>;

  thread_coop();
  // Tasks still queued fail their futures with a broken promise. The workers
  // must have been joined: a joinable worker terminates the process.
  ~thread_coop();
  thread_coop(const thread_coop&) = delete;
  thread_coop& operator=(const thread_coop&) = delete;

  // Queues `task` at the calling thread's nesting level (which must be below 8).
  void enqueue(task_type task);

  // Queues `fn` (callable as void()) and returns its future; an exception `fn`
  // throws is rethrown by the future's get(). Before blocking on the future,
  // call run(0) to help with the queued work.
  template <class F>
  std::future<void> submit(F&& fn) {
    task_type task(std::forward<F>(fn));
    std::future<void> done = task.get_future();
    enqueue(std::move(task));
    return done;
  }

  // Moves into `out` the next task the caller may run. Waits at most
  // `timeoutMs` milliseconds for one (0: never wait; -1: without limit). Returns
  // false on timeout, or when nothing may be taken and the pool is closing
  // (the owner released it and every worker's start function has returned).
  bool dequeue(task_type& out, int timeoutMs);

  // Runs tasks, one nesting level deeper, until dequeue() returns false with
  // `timeoutMs`. run(0) runs what is queued now for the caller and never waits;
  // run(-1) returns once the pool is closing and nothing is left to take.
  void run(int timeoutMs);

  // Runs one queued task the caller may take, one level deeper, if there is
  // one; never waits. For a thread that waits for one particular future and
  // helps only until it is ready, where run(0) would drain the whole queue.
  bool runOne();

  // The body of a worker thread: calls `start` (an empty one throws
  // std::bad_function_call), leaves the pool's live count, then drains with run(-1).
  void worker(const std::function<void()>& start);

  // Starts a worker thread running worker(start), owned by the pool. Owner only.
  void startWorker(std::function<void()> start);

  // The number of workers started by startWorker() so far. Writers size their
  // per-pool state by it; 0 means no thread but the caller's will run tasks.
  int workerCount() const;

  // How many threads wait in dequeue() for a task right now. A hint only (it
  // may change at once): work that would otherwise run inline may be handed
  // out when some thread has nothing to do.
  int idleCount() const;

  // Joins every worker thread started by startWorker(). Owner only.
  void join();

  // Drops the owner's live reference; once the workers' start functions have
  // returned too, idle threads stop waiting for new tasks.
  void release();

  // Ends every wait with a time limit, now and from then on: each waiting
  // thread is woken, and dequeue()/run() with a positive timeout return as soon
  // as nothing is queued for the caller, as with timeout 0. Waits with -1 are
  // left alone. For owners whose start functions loop on run(timeout) while a
  // flag of their own holds: clear the flag, then call this, so the workers
  // leave at once rather than when their timeout runs out.
  void stopWaiting();

 private:
  struct Impl;  // keeps the queues, locks and threads out of every includer
  std::unique_ptr<Impl> impl_;
};

// Waits for pool jobs posted by the caller, in submission order: before each
// wait the caller helps the pool (run(0)), so it never blocks idle while its
// jobs are queued, nested waits included. Only once every future is ready are
// the results taken, so no job is still running when this returns or throws:
// the first stored exception in submission order is rethrown unchanged; the
// futures before it and its own are then consumed and the later ones left
// valid. A future without shared state throws std::future_error (no_state).
// An empty range returns at once without touching the pool. A step without a
// pool runs its jobs inline and has nothing to wait for.
void waitFutures(thread_coop* pool, std::span<std::future<void>> futures);

// Waits until `f` is ready, running the pool's queued tasks one at a time
// (runOne) meanwhile and blocking only once none is left for the caller: a
// waiter that is itself a worker keeps the pool going, without taking over
// more work than it needs. Does not take the result.
void waitHelping(thread_coop& pool, std::future<void>& f);

// One step of runSteps: item(i) for every i in [0, items), then close()
// (when set) once every item of the step has ended, before any item of the
// next step begins.
struct PoolStep {
  std::size_t items = 0;
  std::function<void(std::size_t)> item;
  std::function<void()> close;
};

// Runs `steps` in order as a single round of pool jobs: the caller and one job
// per other worker take the open step's items one at a time; the thread that
// ends a step's last item runs its close and opens the next step, while the
// others wait for it, spinning briefly, then sleeping. A chain of short steps
// with serial parts between them then wakes the workers once, not once per
// step. Items and closes must never wait for one another. Once all ended, the
// first exception in (step, item) order, a close's after its step's items, is
// rethrown; no step after a failed one begins. Without a pool or another
// worker, inline in order.
void runSteps(thread_coop* pool, std::span<PoolStep> steps);

// Runs task(k) for every k in [0, n): as pool jobs waited for with
// waitFutures (so the first failure in k order is rethrown once all ended)
// when there is a pool and more than one task, else inline in k order. Every
// task must write only memory of its own.
template <class Task>
void runTasks(thread_coop* pool, std::size_t n, const Task& task) {
  if (pool == nullptr || n < 2) {
    for (std::size_t k = 0; k < n; ++k) task(k);
    return;
  }
  std::vector<std::future<void>> futures;
  futures.reserve(n);
  for (std::size_t k = 0; k < n; ++k) futures.push_back(pool->submit([&task, k] { task(k); }));
  waitFutures(pool, futures);
}
