// TimeSnapshot.cpp: per-thread resource usage and time of day.
#include "base/TimeSnapshot.h"

#include <sys/resource.h>
#include <sys/time.h>

// Reads the calling thread's CPU times and the time of day as whole microseconds, so that 2 s and
// 5 us become 2000005; a failed query gives zero rather than an error.
static std::uint64_t toMicros(const timeval& tv) {
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

void TimeSnapshot::take(TimeSnapshot& snap) {
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) == 0) {
    snap.userMicros = toMicros(usage.ru_utime);
    snap.sysMicros = toMicros(usage.ru_stime);
  } else {
    snap.userMicros = 0;
    snap.sysMicros = 0;
  }
  timeval now;
  snap.wallMicros = gettimeofday(&now, nullptr) == 0 ? toMicros(now) : 0;
}
