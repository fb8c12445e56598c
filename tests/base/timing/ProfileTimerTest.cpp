// ProfileTimerTest.cpp: timer lookup, scopes and the report's line format.
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimeSnapshot.h"
#include "base/timing/TimerScope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> reportLines() {
  std::ostringstream out;
  printProfileReport(out);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The report line of the timer `name`, or "" when it is not listed.
std::string lineOf(const std::string& name) {
  std::string found;
  for (const std::string& line : reportLines())
    if (line.compare(0, name.size() + 2, name + ": ") == 0) {
      EXPECT_EQ(found, "") << "timer listed twice: " << name;
      found = line;
    }
  return found;
}

}  // namespace

TEST(ProfileTimerTest, SameNameSameTimerListedOnce) {
  ProfileTimer* a = ProfileTimer::get("pt_same");
  std::string name = "pt_same";
  EXPECT_EQ(a, ProfileTimer::get(name.c_str()));
  EXPECT_NE(a, ProfileTimer::get("pt_same_other"));
  EXPECT_EQ(lineOf("pt_same"), "pt_same: 0 calls 0.000 user 0.000 sys 0.000 real");
}

TEST(ProfileTimerTest, SecondsAndTruncatedMilliseconds) {
  ProfileTimer* t = ProfileTimer::get("pt_digits");
  TimeSnapshot start, end;
  start.userMicros = 5;
  end.userMicros = 5 + 1999999;   // 1.999 s, truncated not rounded
  end.sysMicros = 1000;           // 0.001 s
  start.wallMicros = 1000000000;
  end.wallMicros = 1000000000 + 62000999;
  t->add(start, end);
  t->add(start, start);
  EXPECT_EQ(lineOf("pt_digits"), "pt_digits: 2 calls 1.999 user 0.001 sys 62.000 real");
  // A clock that stepped back adds nothing rather than wrapping around.
  t->add(end, start);
  EXPECT_EQ(lineOf("pt_digits"), "pt_digits: 3 calls 1.999 user 0.001 sys 62.000 real");
}

TEST(ProfileTimerTest, ReportInByteOrderThenOverall) {
  for (const char* n : {"pt_order_fetch_ref", "pt_order_fetch", "pt_order_assemble_region",
                        "pt_order_annotate", "pt_order_Zeta"})
    ProfileTimer::get(n);
  std::vector<std::string> seen;
  std::vector<std::string> lines = reportLines();
  for (const std::string& line : lines)
    if (line.rfind("pt_order_", 0) == 0) seen.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(seen, (std::vector<std::string>{"pt_order_Zeta", "pt_order_annotate",
                                            "pt_order_assemble_region", "pt_order_fetch",
                                            "pt_order_fetch_ref"}));
  ASSERT_FALSE(lines.empty());
  const std::string& overall = lines.back();
  unsigned long long mem = 0, a, b, c, d, e, f;
  char tail = 0;
  ASSERT_EQ(std::sscanf(overall.c_str(), "overall: %llu mem %llu.%3llu user %llu.%3llu sys %llu.%3llu real%c",
                        &mem, &a, &b, &c, &d, &e, &f, &tail),
            7)
      << overall;
  EXPECT_GT(mem, 1u << 20);  // peak resident size in bytes, not KiB
}

TEST(ProfileTimerTest, ScopeCountsOnceIncludingExceptionExit) {
  ProfileTimer* t = ProfileTimer::get("pt_scope");
  {
    TimerScope scope(t);
    scope.stop();
    scope.stop();  // a second stop adds nothing, nor does the destructor
  }
  EXPECT_EQ(t->calls(), 1u);
  try {
    TimerScope scope(t);
    volatile double x = 0;
    for (int i = 0; i < 2000000; ++i) x = x + i;  // some user time to measure
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(t->calls(), 2u);
  EXPECT_GT(t->userMicros() + t->sysMicros(), 0u);
  { TimerScope none(nullptr); }  // counts nothing, and does not crash
}

// Threads add to counts of their own; the report sums them, whether a thread
// has its counts to itself or shares them with a thread past the pool's size.
TEST(ProfileTimerTest, AddsFromManyThreadsAllCounted) {
  ProfileTimer* t = ProfileTimer::get("pt_threads");
  constexpr int kThreads = 40, kAdds = 5000;
  TimeSnapshot start, end;
  end.userMicros = 3;
  end.sysMicros = 2;
  end.wallMicros = 7;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < kAdds; ++j) t->add(start, end);
    });
  for (std::thread& thread : threads) thread.join();
  const std::uint64_t n = std::uint64_t(kThreads) * kAdds;
  EXPECT_EQ(t->calls(), n);
  EXPECT_EQ(t->userMicros(), 3 * n);
  EXPECT_EQ(t->sysMicros(), 2 * n);
  EXPECT_EQ(t->realMicros(), 7 * n);
  EXPECT_EQ(lineOf("pt_threads"), "pt_threads: 200000 calls 0.600 user 0.400 sys 1.400 real");
}

// A phase scope is charged the wall time it took, to the microsecond, where
// a plain scope shorter than a tick is charged nothing or a whole tick; a
// phase busy on the CPU is charged CPU time too.
TEST(ProfileTimerTest, PhaseScopeChargesExactWallTime) {
  constexpr int kPhases = 5;
  constexpr std::uint64_t kMicros = 1500;
  for (int i = 0; i < kPhases; ++i) {
    ProfileTimer* t = ProfileTimer::get(("pt_phase" + std::to_string(i)).c_str());
    const auto begin = std::chrono::steady_clock::now();
    std::uint64_t took = 0;
    {
      PhaseTimerScope scope(t);
      std::this_thread::sleep_for(std::chrono::microseconds(kMicros));
      scope.stop();
      took = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count());
    }
    EXPECT_EQ(t->calls(), 1u);
    EXPECT_GE(t->realMicros(), kMicros) << i;
    EXPECT_LE(t->realMicros(), took + 100) << i;
  }
  ProfileTimer* busy = ProfileTimer::get("pt_phase_busy");
  {
    PhaseTimerScope scope(busy);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < end) {
    }
  }
  EXPECT_GT(busy->userMicros() + busy->sysMicros(), 0u);
  { PhaseTimerScope none(nullptr); }  // counts nothing
}
