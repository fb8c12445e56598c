// SvProgress.cpp: the 5-percent progress lines of the SV stages.
#include "algo/sv/detect/SvProgress.h"

#include "base/system/SystemInfo.h"

namespace sv {

// Turns the two counter values into whole percentages and prints elapsed time, memory use and a
// linear estimate of the remaining time.
void reportProgress(std::FILE* err, const char* label, std::uint64_t before, std::uint64_t after,
                    std::uint64_t total, double startTime) {
  if (total == 0) return;
  const int p = int(after * 100 / total);
  const int p0 = int(before * 100 / total);
  // Moving from 4 to 5 percent prints, 5 to 9 does not; past this line p is at least 5, so it can
  // divide below.
  if (p0 / 5 >= p / 5) return;
  const double elapsed = wallClockSeconds() - startTime;
  std::fprintf(err, "%s: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n",
               label, p, elapsed, elapsed / p * (100 - p), int(residentMemoryBytes() >> 20),
               int(peakMemoryBytes() >> 20));
}

}  // namespace sv
