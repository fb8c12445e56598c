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

  std::uint64_t userMicros() const { return sum(&Slot::userMicros); }
  std::uint64_t sysMicros() const { return sum(&Slot::sysMicros); }
  std::uint64_t realMicros() const { return sum(&Slot::realMicros); }
  std::uint64_t calls() const { return sum(&Slot::calls); }

 private:
  // Threads add to counts of their own (a slot per thread, shared only past
  // kSlots threads), each on its own cache line: the scopes of a region loop
  // close millions of times on every worker, and one shared line bouncing
  // between the cores cost more than the clocks.
  static constexpr int kSlots = 16;
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> userMicros{0};
    std::atomic<std::uint64_t> sysMicros{0};
    std::atomic<std::uint64_t> realMicros{0};
    std::atomic<std::uint64_t> calls{0};
  };

  std::uint64_t sum(std::atomic<std::uint64_t> Slot::*count) const {
    std::uint64_t total = 0;
    for (const Slot& slot : slots_) total += (slot.*count).load(std::memory_order_relaxed);
    return total;
  }

  Slot slots_[kSlots];
};

// Writes one line per timer in byte-wise name order, then an "overall" line with
// the process's peak memory, CPU times and wall time since start-up.
void printProfileReport(std::ostream& out);
