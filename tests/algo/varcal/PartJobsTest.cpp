// PartJobsTest.cpp: growing the mixture's large buffers keeps what they held
// and zeroes the rest, with the pages faulted in on a pool or inline.
#include "algo/varcal/PartJobs.h"

#include "VarcalTestUtil.h"

#include <gtest/gtest.h>

#include <cstddef>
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
