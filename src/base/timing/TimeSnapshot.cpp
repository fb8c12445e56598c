// TimeSnapshot.cpp: per-thread resource usage and the coarse time of day.
#include "base/timing/TimeSnapshot.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <ctime>

namespace {

// The calling thread's last resource query and the wall time it was made at.
struct CpuReading {
  std::uint64_t userMicros = 0;
  std::uint64_t sysMicros = 0;
  std::uint64_t wallMicros = 0;
  std::uint64_t queries = 0;
};

thread_local CpuReading tReading;

std::uint64_t toMicros(const timeval& tv) {
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

std::uint64_t toMicros(const timespec& ts) {
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Reads the calling thread's CPU times into `r` (zeros when the query fails)
// and notes the coarse wall time it counts as made at.
void query(CpuReading& r, std::uint64_t wallMicros) {
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) == 0) {
    r.userMicros = toMicros(usage.ru_utime);
    r.sysMicros = toMicros(usage.ru_stime);
  } else {
    r.userMicros = 0;
    r.sysMicros = 0;
  }
  r.wallMicros = wallMicros;
  ++r.queries;
}

}  // namespace

// getrusage(RUSAGE_THREAD) is a system call (0.5-2 us in a busy VM), and the
// scopes in the callers' region loops open millions of times, so querying it at
// every scope edge spent a fifth of a run in the timers. The kernel moves a
// running thread's CPU times only at scheduler ticks and context switches
// (every 1-4 ms), so a query within a millisecond of the last one mostly
// returns the same numbers. A thread queries again at its first snapshot in
// each new millisecond of the wall clock; like a tick, that boundary falls
// inside a scope in proportion to the scope's length, so a timer's total stays
// what it was on average. The boundaries are fixed in time, not a millisecond
// after the last query: a loop whose scopes repeat at a steady period would
// otherwise meet the deadline in the same scope every time and hand it all the
// CPU time. CLOCK_THREAD_CPUTIME_ID would be exact, but it is a system call too
// (slower than getrusage in a VM) and cannot split user from system time.
//
// The wall time is the coarse real-time clock: the time of the last tick, read
// from memory the kernel shares with the process (4 ns), where the exact clock
// reads and scales the time-stamp counter (30 ns in a VM, two thirds of a
// scope's cost). A scope's wall time is then sampled like its CPU time, a
// whole tick or nothing when shorter than one, and right on average: the
// timers' totals over many calls, and any scope longer than a few ticks, read
// as before. The millisecond spans above then begin at the ticks, when the
// CPU times move too.
void TimeSnapshot::take(TimeSnapshot& snap) {
  timespec now;
  snap.wallMicros = clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 ? toMicros(now) : 0;
  CpuReading& r = tReading;
  // A clock stepped back also lands in another millisecond and queries again.
  if (r.queries == 0 || snap.wallMicros / kCpuRefreshMicros != r.wallMicros / kCpuRefreshMicros)
    query(r, snap.wallMicros);
  snap.userMicros = r.userMicros;
  snap.sysMicros = r.sysMicros;
}

void TimeSnapshot::takeExact(TimeSnapshot& snap) {
  timespec now;
  snap.wallMicros = clock_gettime(CLOCK_REALTIME, &now) == 0 ? toMicros(now) : 0;
  CpuReading& r = tReading;
  // The coarse clock lags the exact one by up to a tick: the reading counts
  // as made in the coarse clock's current span, as take() would have made it.
  query(r, clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 ? toMicros(now) : 0);
  snap.userMicros = r.userMicros;
  snap.sysMicros = r.sysMicros;
}

std::uint64_t TimeSnapshot::cpuQueriesOnThread() { return tReading.queries; }
