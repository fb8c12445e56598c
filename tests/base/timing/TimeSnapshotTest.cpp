// TimeSnapshotTest.cpp: how often a snapshot queries the thread's CPU times,
// and that a reading older than the refresh interval is not reused.
#include "base/timing/TimeSnapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

std::uint64_t cpuMicros(const rusage& usage) {
  return static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Runs `body` on a thread of its own, whose first snapshot is its first query.
template <typename Body>
void onNewThread(Body body) {
  std::thread worker(body);
  worker.join();
}

// Keeps the thread busy for `span` of steady time.
void spin(std::chrono::microseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
  }
}

}  // namespace

// Timed scopes in a region loop open far more often than once a millisecond;
// each must not cost a system call.
TEST(TimeSnapshotTest, BackToBackSnapshotsShareOneQueryPerInterval) {
  onNewThread([] {
    constexpr int kSnapshots = 20000;
    TimeSnapshot first, last;
    TimeSnapshot::take(first);
    for (int i = 1; i < kSnapshots; ++i) TimeSnapshot::take(last);
    ASSERT_GE(last.wallMicros, first.wallMicros);
    // One query in each span of the wall clock the snapshots touched.
    std::uint64_t spans = last.wallMicros / TimeSnapshot::kCpuRefreshMicros -
                          first.wallMicros / TimeSnapshot::kCpuRefreshMicros + 1;
    EXPECT_LE(TimeSnapshot::cpuQueriesOnThread(), spans) << "over "
        << last.wallMicros - first.wallMicros << " us";
    EXPECT_LT(TimeSnapshot::cpuQueriesOnThread(), std::uint64_t(kSnapshots) / 2);
  });
}

// A snapshot taken a refresh interval after the thread's last query queries
// again, so its CPU times are at least what the kernel reported before it.
TEST(TimeSnapshotTest, ReadingOlderThanIntervalIsQueriedAgain) {
  onNewThread([] {
    TimeSnapshot first, now;
    TimeSnapshot::take(first);
    volatile double x = 0;
    for (int i = 0; i < 2000000; ++i) x = x + i;  // CPU time for the reading to show
    rusage before;
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    timeval after;
    ASSERT_EQ(gettimeofday(&after, nullptr), 0);
    std::uint64_t afterMicros = static_cast<std::uint64_t>(after.tv_sec) * 1000000u + after.tv_usec;
    do TimeSnapshot::take(now);
    while (now.wallMicros < afterMicros + TimeSnapshot::kCpuRefreshMicros);
    EXPECT_GE(TimeSnapshot::cpuQueriesOnThread(), 2u);
    EXPECT_GE(now.userMicros + now.sysMicros, cpuMicros(before));
  });
}

// Two scopes that repeat at a steady period, one long and one short: each must
// see its share of the queries (a query hands the scope it lands in the CPU
// time since the last), not all or none of them because the next query is
// always due at the same point of the period.
TEST(TimeSnapshotTest, SteadyLoopSpreadsQueriesOverItsScopes) {
  onNewThread([] {
    std::uint64_t inShort = 0;
    TimeSnapshot snap;
    TimeSnapshot::take(snap);
    std::uint64_t before = TimeSnapshot::cpuQueriesOnThread();
    for (int period = 0; period < 200; ++period) {
      TimeSnapshot::take(snap);  // long scope, 0.8 ms
      spin(std::chrono::microseconds(800));
      TimeSnapshot::take(snap);
      std::uint64_t queries = TimeSnapshot::cpuQueriesOnThread();
      TimeSnapshot::take(snap);  // short scope, 0.3 ms
      spin(std::chrono::microseconds(300));
      TimeSnapshot::take(snap);
      inShort += TimeSnapshot::cpuQueriesOnThread() - queries;
    }
    std::uint64_t all = TimeSnapshot::cpuQueriesOnThread() - before;
    // About 0.3 / 1.1 of them; a deadline kept from the last query puts every
    // one in the same scope, either of the two.
    EXPECT_GE(inShort * 10, all) << inShort << " of " << all << " queries in the short scope";
    EXPECT_LE(inShort * 2, all) << inShort << " of " << all << " queries in the short scope";
  });
}
