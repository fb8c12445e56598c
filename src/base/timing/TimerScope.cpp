// TimerScope.cpp: start and stop snapshots of a timed block.
#include "base/timing/TimerScope.h"

#include "base/timing/ProfileTimer.h"

TimerScope::TimerScope(ProfileTimer* timer, Reading read) : timer_(timer), read_(read), active_(timer != nullptr) {
  if (active_) read_(start_);
}

TimerScope::~TimerScope() {
  if (active_) stop();
}

void TimerScope::stop() {
  if (!active_) return;
  read_(end_);
  timer_->add(start_, end_);
  active_ = false;
}
