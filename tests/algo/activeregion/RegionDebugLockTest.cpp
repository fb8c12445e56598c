// RegionDebugLockTest.cpp: the lock of region debug listings, shared by every
// caller of active regions.
#include "algo/activeregion/RegionDebugLock.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/threads/ThreadCoop.h"

// A caller that holds the lock over its region helps the pool while it waits
// for its scoring; the task it picks up may be another caller's region, which
// lists itself and takes the lock again on the same thread. A lock that only
// one hold at a time could take would leave that thread waiting for itself.
TEST(RegionDebugLockTest, AHolderHelpingThePoolCanRunAnotherRegionsListing) {
  thread_coop pool;  // no workers: run(0) runs the queued task on this thread
  std::unique_lock<std::recursive_mutex> outer(activeregion::regionDebugLock());
  bool tookIt = false;
  std::future<void> listed = pool.submit([&tookIt] {
    std::unique_lock<std::recursive_mutex> inner(activeregion::regionDebugLock(), std::try_to_lock);
    tookIt = inner.owns_lock();
  });
  pool.run(0);
  listed.get();
  EXPECT_TRUE(tookIt);
  outer.unlock();
  pool.release();
}
