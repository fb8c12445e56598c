// TrainerWorkers.h: the boosting trainer's own team of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gbdt {

// A persistent team of threads running index ranges of one job at a time.
// A training step is a few hundred microseconds of work at most, and a
// model takes thousands of them: a worker that has finished a job watches
// for the next one for a while before it sleeps, since a futex wake-up of
// every worker per step cost more than the steps themselves. The caller
// works on its own job and waits only for the workers that took part: a
// worker that comes after the job's last index was handed out stays out, so
// a busy machine's slow wake-ups do not hold up every job.
class TrainerWorkers {
 public:
  // n threads in all, the caller included.
  explicit TrainerWorkers(int n);
  ~TrainerWorkers();
  TrainerWorkers(const TrainerWorkers&) = delete;
  TrainerWorkers& operator=(const TrainerWorkers&) = delete;

  // Calls fn(i) for every i in [0, n), on any thread; returns when all are
  // done and rethrows the first failure. Called by one thread at a time.
  void run(std::size_t n, const std::function<void(std::size_t)>& fn);

 private:
  void work();
  void loop();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<int> active_{0}, sleepers_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> open_{false}, stop_{false};
  std::exception_ptr error_;
};

}  // namespace gbdt
