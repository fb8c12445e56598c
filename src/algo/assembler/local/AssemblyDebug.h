// AssemblyDebug.h: private to the local assemblers: the named timers of the
// assembly steps (their names carry a double quote at each end, so that the
// timer report prints them quoted) and formatted logging.
#pragma once
#include <cstdio>

#include "base/log/Logger.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"

// Times the rest of the enclosing block under the quoted `name` (a string
// literal); the timer is looked up once per call site.
#define ASSEMBLY_TIMER(var, name)                                                   \
  static ProfileTimer* const var##Timer_ = ProfileTimer::get("\"" name "\""); \
  TimerScope var(var##Timer_)

// Formats (into 2048 bytes) and logs only when the logger admits the level.
template <class... Args>
void logFormat(const Logger& logger, int level, const char* format, Args... args) {
  if (level > logger.level) return;
  char buf[2048];
  std::snprintf(buf, sizeof buf, format, args...);
  logger.log(level, buf);
}

// The logger of both k-mer assemblers and their CIGAR steps.
const Logger& hcAssemblerLogger();
