// PartJobsTest.cpp: growing the mixture's large buffers keeps what they held
// and zeroes the rest, with the pages faulted in on a pool or inline; chunked
// steps sum every part in order, each chunk after it was computed.
#include "algo/varcal/PartJobs.h"

#include "VarcalTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

TEST(PartJobsTest, ResizeLargeBuffersKeepsValuesAndZeroesTheRest) {
  varcal_test::ServedPool pool(3);
  // Over 2 MiB, so the grown buffers span several fault-in jobs.
  const std::size_t big = (std::size_t{5} << 20) / sizeof(double) + 3;
  struct Case {
    const char* what;
    std::size_t before, after;
    bool onPool;
  };
  const Case cases[] = {
      {"empty grows inline", 0, big, false},
      {"empty grows on the pool", 0, big, true},
      {"values kept while growing on the pool", 1000, big, true},
      {"values kept while growing inline", 7, 100, false},
      {"shrinks", 1000, 10, true},
      {"to nothing", 10, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> a(c.before), b(c.before / 2);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i) + 0.5;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = -static_cast<double>(i);
    const std::vector<double> oldA = a, oldB = b;
    varcal::resizeLargeBuffers({&a, &b}, c.after, c.onPool ? pool.get() : nullptr);
    for (const auto& [v, old] : {std::pair{&a, &oldA}, std::pair{&b, &oldB}}) {
      ASSERT_EQ(v->size(), c.after);
      for (std::size_t i = 0; i < c.after; ++i)
        ASSERT_EQ((*v)[i], i < old->size() ? (*old)[i] : 0.0) << "at " << i;
    }
  }
}

TEST(PartJobsTest, ChunkedPartsSumEveryPartInOrderAfterItsChunksAreComputed) {
  varcal_test::ServedPool pool(4);
  struct Case {
    int n, partSize;
    bool onPool;
    bool firstChunksLate;  // each part's first chunk ends after the others
  };
  // Parts of one datum, parts shorter than sixteen chunks, a short last part,
  // no data at all, and many parts of many chunks.
  const Case cases[] = {{5, 1, true, false},         {40, 7, true, false},      {1000, 64, true, false},
                        {0, 3, true, false},         {20000, 1000, true, false}, {20000, 1000, true, true},
                        {20000, 1000, false, false}, {17, 100, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " partSize " << c.partSize << " pool " << c.onPool);
    const int parts = varcal::partCount(c.n, c.partSize);
    std::vector<int> computed(c.n, 0);
    std::vector<std::vector<std::pair<int, int>>> sums(parts);
    std::vector<int> finishes(parts, 0), sumsAtFinish(parts, -1);
    std::atomic<int> late = 0;  // data summed before they were computed (parts sum at once)
    varcal::runChunkedParts(
        c.onPool ? pool.get() : nullptr, c.n, c.partSize,
        [&](int from, int to) {
          if (c.firstChunksLate && from % c.partSize == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
          for (int j = from; j < to; ++j) ++computed[j];
        },
        [&](int p, int from, int to) {
          sums[p].emplace_back(from, to);
          for (int j = from; j < to; ++j) late += computed[j] != 1;
        },
        [&](int p) {
          ++finishes[p];
          sumsAtFinish[p] = static_cast<int>(sums[p].size());
        });
    EXPECT_EQ(late.load(), 0);
    for (int j = 0; j < c.n; ++j) ASSERT_EQ(computed[j], 1) << "datum " << j;
    for (int p = 0; p < parts; ++p) {
      SCOPED_TRACE(testing::Message() << "part " << p);
      EXPECT_EQ(finishes[p], 1);
      EXPECT_EQ(sumsAtFinish[p], static_cast<int>(sums[p].size()));
      ASSERT_FALSE(sums[p].empty());
      int at = varcal::partBegin(c.partSize, p);
      for (const auto& [from, to] : sums[p]) {
        EXPECT_EQ(from, at);
        EXPECT_LE(from, to);
        at = to;
      }
      EXPECT_EQ(at, varcal::partEnd(c.n, c.partSize, p));
    }
  }
}

TEST(PartJobsTest, ChunkedPartsRethrowTheFirstFailure) {
  varcal_test::ServedPool pool(3);
  for (thread_coop* p : {pool.get(), static_cast<thread_coop*>(nullptr)}) {
    EXPECT_THROW(varcal::runChunkedParts(
                     p, 5000, 500,
                     [](int from, int to) {
                       if (from <= 2600 && 2600 < to) throw std::runtime_error("chunk");
                     },
                     [](int, int, int) {}, [](int) {}),
                 std::runtime_error);
  }
}
