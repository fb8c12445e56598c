// ProfileTimer.h: process-wide named accumulators of CPU and wall time, and the
// end-of-run report that lists them.
#pragma once
#include <atomic>
#include <cstdint>
#include <iosfwd>

struct TimeSnapshot;

// One named timer. Counts only grow; any thread may add to a timer at any time
// (each count is a separate atomic add, so a report taken meanwhile may show a
// call whose time is partly added).
class ProfileTimer {
 public:
  // The timer named `name`, created with zero counts on first lookup. The
  // pointer stays valid until process exit. Takes a global lock: look a timer up
  // once per call site (a function-local static) rather than per use.
  static ProfileTimer* get(const char* name);

  ProfileTimer() = default;
  ProfileTimer(const ProfileTimer&) = delete;
  ProfileTimer& operator=(const ProfileTimer&) = delete;

  // Adds end - start of user, system and wall time, and one call. A difference
  // that would be negative (a clock stepped back, a failed query) adds 0.
  void add(const TimeSnapshot& start, const TimeSnapshot& end);

  std::uint64_t userMicros() const { return userMicros_.load(std::memory_order_relaxed); }
  std::uint64_t sysMicros() const { return sysMicros_.load(std::memory_order_relaxed); }
  std::uint64_t realMicros() const { return realMicros_.load(std::memory_order_relaxed); }
  std::uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> userMicros_{0};
  std::atomic<std::uint64_t> sysMicros_{0};
  std::atomic<std::uint64_t> realMicros_{0};
  std::atomic<std::uint64_t> calls_{0};
};

// Writes one line per timer in byte-wise name order, then an "overall" line with
// the process's peak memory, CPU times and wall time since start-up.
void printProfileReport(std::ostream& out);
