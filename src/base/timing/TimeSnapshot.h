// TimeSnapshot.h: the calling thread's CPU times and the wall time at one instant.
#pragma once
#include <cstdint>

struct TimeSnapshot {
  std::uint64_t userMicros = 0;  // user CPU time of the calling thread
  std::uint64_t sysMicros = 0;   // system CPU time of the calling thread
  std::uint64_t wallMicros = 0;  // wall-clock time since the epoch, as of the last tick

  // A thread queries its CPU times at most once in each such span of the wall
  // clock, counted from the epoch (see take()).
  static constexpr std::uint64_t kCpuRefreshMicros = 1000;

  // Fills `snap` for the calling thread. The wall time is the coarse clock,
  // read on every call: the time of the kernel's last tick, so it moves in
  // steps of a tick (1-10 ms). User and system are the thread's last resource
  // query, made afresh at its first snapshot in each new kCpuRefreshMicros
  // span, so they may lag by up to that much wall time.
  // A failed resource query leaves user and system at 0; a failed time query
  // leaves wall at 0.
  static void take(TimeSnapshot& snap);

  // As take(), with the exact wall clock and a fresh resource query: for the
  // edges of a scope that opens a few times per run (see PhaseTimerScope),
  // never for one inside a loop.
  static void takeExact(TimeSnapshot& snap);

  // How many resource queries take() has made on the calling thread.
  static std::uint64_t cpuQueriesOnThread();
};
