// TimeSnapshot.h: the calling thread's CPU times and the wall time at one instant.
#pragma once
#include <cstdint>

struct TimeSnapshot {
  std::uint64_t userMicros = 0;  // user CPU time of the calling thread
  std::uint64_t sysMicros = 0;   // system CPU time of the calling thread
  std::uint64_t wallMicros = 0;  // wall-clock time since the epoch

  // Fills `snap` for the calling thread. A failed resource query leaves user
  // and system at 0; a failed time query leaves wall at 0.
  static void take(TimeSnapshot& snap);
};
