// TimerBench.cpp: the cost of one timed scope (TimerScope into a ProfileTimer)
// beside a scope that queries the thread's resource usage and the exact time
// of day at both edges, as the timers did at first, and beside the clocks
// either could read. BM_TimerScope/threads:8 is the scope with eight threads
// on one timer, as in a region loop at -t 8.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "base/timing/ProfileTimer.h"
#include "base/timing/TimeSnapshot.h"
#include "base/timing/TimerScope.h"

namespace {

std::uint64_t micros(const timeval& tv) {
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

// One edge of a scope as the timers took it before: getrusage and gettimeofday.
void takeEveryTime(TimeSnapshot& snap) {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  snap.userMicros = micros(usage.ru_utime);
  snap.sysMicros = micros(usage.ru_stime);
  timeval now;
  gettimeofday(&now, nullptr);
  snap.wallMicros = micros(now);
}

void BM_TimerScope(benchmark::State& state) {
  ProfileTimer* timer = ProfileTimer::get("bench_scope");
  for (auto _ : state) {
    TimerScope timed(timer);
    benchmark::ClobberMemory();
  }
}

void BM_ScopeQueryingEveryEdge(benchmark::State& state) {
  ProfileTimer* timer = ProfileTimer::get("bench_scope_every_edge");
  for (auto _ : state) {
    TimeSnapshot start, end;
    takeEveryTime(start);
    benchmark::ClobberMemory();
    takeEveryTime(end);
    timer->add(start, end);
  }
}

void BM_Getrusage(benchmark::State& state) {
  rusage usage;
  for (auto _ : state) {
    getrusage(RUSAGE_THREAD, &usage);
    benchmark::DoNotOptimize(usage);
  }
}

void BM_Gettimeofday(benchmark::State& state) {
  timeval now;
  for (auto _ : state) {
    gettimeofday(&now, nullptr);
    benchmark::DoNotOptimize(now);
  }
}

void BM_CoarseClock(benchmark::State& state) {
  timespec now;
  for (auto _ : state) {
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    benchmark::DoNotOptimize(now);
  }
}

void BM_ThreadCpuClock(benchmark::State& state) {
  timespec now;
  for (auto _ : state) {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    benchmark::DoNotOptimize(now);
  }
}

}  // namespace

BENCHMARK(BM_TimerScope);
BENCHMARK(BM_TimerScope)->Threads(8);
BENCHMARK(BM_ScopeQueryingEveryEdge);
BENCHMARK(BM_Getrusage);
BENCHMARK(BM_Gettimeofday);
BENCHMARK(BM_CoarseClock);
BENCHMARK(BM_ThreadCpuClock);
BENCHMARK_MAIN();
