// TrainerWorkers.cpp: job hand-out by atomics, with a short watch before a
// worker sleeps.
#include "algo/model/gbdt/TrainerWorkers.h"

#include <chrono>

namespace gbdt {

namespace {

constexpr auto kWatch = std::chrono::microseconds(1000);
constexpr unsigned kSpinChecks = 1u << 16;

}  // namespace

TrainerWorkers::TrainerWorkers(int n) {
  for (int i = 1; i < n; ++i) threads_.emplace_back([this] { loop(); });
}

TrainerWorkers::~TrainerWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TrainerWorkers::run(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (threads_.empty() || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  job_ = &fn;
  count_ = n;
  next_.store(0);
  error_ = nullptr;
  open_.store(true);
  generation_.fetch_add(1);
  // A worker about to sleep counts itself under the mutex before it
  // checks the generation, so either it sees the new one or we see it.
  if (sleepers_.load() > 0) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
  }
  work();
  // No worker joins from here on; those inside finish their last index.
  open_.store(false);
  for (unsigned spins = 0; active_.load() != 0; ++spins)
    if (spins > kSpinChecks) std::this_thread::yield();
  job_ = nullptr;
  if (error_) std::rethrow_exception(error_);
}

void TrainerWorkers::work() {
  for (;;) {
    const std::size_t i = next_.fetch_add(1);
    if (i >= count_) return;
    try {
      (*job_)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void TrainerWorkers::loop() {
  std::uint64_t seen = 0;
  for (;;) {
    const auto watchUntil = std::chrono::steady_clock::now() + kWatch;
    for (unsigned spins = 1; generation_.load() == seen && !stop_.load(); ++spins) {
      __builtin_ia32_pause();
      if (spins % 64 != 0 || std::chrono::steady_clock::now() < watchUntil) continue;
      std::unique_lock<std::mutex> lock(mutex_);
      sleepers_.fetch_add(1);
      wake_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
      sleepers_.fetch_sub(1);
    }
    if (stop_.load()) return;
    seen = generation_.load();
    // Counted before looking: the caller closes the job and then waits
    // for the count, so one of the two sees the other.
    active_.fetch_add(1);
    if (open_.load() && next_.load() < count_) work();
    active_.fetch_sub(1);
  }
}

}  // namespace gbdt
