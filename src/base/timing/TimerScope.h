// TimerScope.h: times the enclosing block into a ProfileTimer.
#pragma once
#include "base/timing/TimeSnapshot.h"

class ProfileTimer;

// Adds the calling thread's CPU times, the wall time and one call to `timer`
// when stopped or destroyed, whichever comes first (so a block left by an
// exception still counts). The times are TimeSnapshot's readings, which move
// at the kernel's ticks: a block much shorter than a tick is charged either
// nothing or the time since the last reading, right on average over many
// calls. A null timer counts nothing. Use on one thread only.
class TimerScope {
 public:
  using Reading = void (*)(TimeSnapshot&);

  explicit TimerScope(ProfileTimer* timer) : TimerScope(timer, &TimeSnapshot::take) {}
  ~TimerScope();
  TimerScope(const TimerScope&) = delete;
  TimerScope& operator=(const TimerScope&) = delete;

  void stop();  // adds the time so far; later calls and the destructor add nothing

 protected:
  TimerScope(ProfileTimer* timer, Reading read);

 private:
  ProfileTimer* timer_;
  Reading read_;  // how both edges are read
  TimeSnapshot start_;
  bool active_;
  TimeSnapshot end_;
};

// TimerScope for a phase: a block that opens a few times per run (a step of
// an algorithm's close, say). Its two edges read the exact wall clock and
// query the CPU times afresh (TimeSnapshot::takeExact), so a phase of a few
// milliseconds is charged what it took, not whole ticks or nothing. Each
// edge costs a system call or two: never for a block inside a loop.
class PhaseTimerScope : public TimerScope {
 public:
  explicit PhaseTimerScope(ProfileTimer* timer) : TimerScope(timer, &TimeSnapshot::takeExact) {}
};
