// ProfileTimer.cpp: the timer registry and the report.
#include "base/timing/ProfileTimer.h"

#include "base/timing/TimeSnapshot.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace {

struct Registry {
  std::mutex mutex;
  // std::string compares with char_traits<char>::compare, i.e. unsigned bytes,
  // so the report lists "Z..." before "a..." and "fetch" before "fetch_ref".
  std::map<std::string, ProfileTimer, std::less<>> timers;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Wall time at start-up; user and system are 0 because the process has just begun.
TimeSnapshot makeStartSnapshot() {
  TimeSnapshot s;
  timeval now;
  if (gettimeofday(&now, nullptr) == 0)
    s.wallMicros = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_usec;
  return s;
}

const TimeSnapshot gStart = makeStartSnapshot();
// Builds the registry before main, so that lookups from worker threads never race its construction.
[[maybe_unused]] Registry& gRegistryAtStart = registry();

std::uint64_t diff(std::uint64_t end, std::uint64_t start) { return end > start ? end - start : 0; }

std::uint64_t micros(const timeval& tv) {
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

}  // namespace

ProfileTimer* ProfileTimer::get(const char* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.timers.find(std::string_view(name));
  if (it == r.timers.end()) it = r.timers.try_emplace(std::string(name)).first;
  return &it->second;
}

void ProfileTimer::add(const TimeSnapshot& start, const TimeSnapshot& end) {
  static std::atomic<unsigned> nextSlot{0};
  thread_local const unsigned threadSlot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
  Slot& slot = slots_[threadSlot];
  // Most short scopes see one clock reading at both edges; a zero is not added.
  if (std::uint64_t user = diff(end.userMicros, start.userMicros))
    slot.userMicros.fetch_add(user, std::memory_order_relaxed);
  if (std::uint64_t sys = diff(end.sysMicros, start.sysMicros))
    slot.sysMicros.fetch_add(sys, std::memory_order_relaxed);
  if (std::uint64_t real = diff(end.wallMicros, start.wallMicros))
    slot.realMicros.fetch_add(real, std::memory_order_relaxed);
  slot.calls.fetch_add(1, std::memory_order_relaxed);
}

void printProfileReport(std::ostream& out) {
  using ull = unsigned long long;
  char line[1024];
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [name, t] : r.timers) {
    std::uint64_t user = t.userMicros(), sys = t.sysMicros(), real = t.realMicros();
    std::snprintf(line, sizeof line, "%s: %llu calls %llu.%03llu user %llu.%03llu sys %llu.%03llu real\n",
                  name.c_str(), ull(t.calls()), ull(user / 1000000), ull(user % 1000000 / 1000),
                  ull(sys / 1000000), ull(sys % 1000000 / 1000), ull(real / 1000000),
                  ull(real % 1000000 / 1000));
    out << line;
  }

  std::uint64_t mem = 0, user = 0, sys = 0, real = 0;
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    mem = static_cast<std::uint64_t>(usage.ru_maxrss) << 10;
    user = diff(micros(usage.ru_utime), gStart.userMicros);
    sys = diff(micros(usage.ru_stime), gStart.sysMicros);
  }
  timeval now;
  if (gettimeofday(&now, nullptr) == 0) real = diff(micros(now), gStart.wallMicros);
  std::snprintf(line, sizeof line, "overall: %llu mem %llu.%03llu user %llu.%03llu sys %llu.%03llu real\n",
                ull(mem), ull(user / 1000000), ull(user % 1000000 / 1000), ull(sys / 1000000),
                ull(sys % 1000000 / 1000), ull(real / 1000000), ull(real % 1000000 / 1000));
  out << line;
}
