// RunningPool.h: a task pool with worker threads for the length of a test.
#pragma once
#include "base/threads/ThreadCoop.h"

class RunningPool {
 public:
  // Starts `workers` threads that serve the pool until it is destroyed.
  explicit RunningPool(int workers) {
    for (int i = 0; i < workers; ++i) pool_.startWorker([] {});
  }
  ~RunningPool() {
    pool_.release();
    pool_.join();
  }
  RunningPool(const RunningPool&) = delete;
  RunningPool& operator=(const RunningPool&) = delete;
  thread_coop* get() { return &pool_; }

 private:
  thread_coop pool_;
};
