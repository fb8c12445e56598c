// TimerScope.cpp: start and stop snapshots of a timed block.
#include "base/TimerScope.h"

#include "base/ProfileTimer.h"

// Times a block: construction takes the first snapshot, and the first stop, explicit or from the
// destructor, takes the second and adds the pair to the timer. A null timer leaves the scope
// inactive, so it measures nothing.
TimerScope::TimerScope(ProfileTimer* timer) : timer_(timer), active_(timer != nullptr) {
  if (active_) TimeSnapshot::take(start_);
}

TimerScope::~TimerScope() {
  if (active_) stop();
}

void TimerScope::stop() {
  if (!active_) return;
  TimeSnapshot::take(end_);
  timer_->add(start_, end_);
  // Without this the destructor would add the span a second time.
  active_ = false;
}

PhaseTimerScope::PhaseTimerScope(ProfileTimer* timer) : timer_(timer), active_(timer != nullptr) {
  if (active_) TimeSnapshot::takeExact(start_);
}

PhaseTimerScope::~PhaseTimerScope() {
  if (active_) stop();
}

void PhaseTimerScope::stop() {
  if (!active_) return;
  TimeSnapshot end;
  TimeSnapshot::takeExact(end);
  timer_->add(start_, end);
  active_ = false;
}
