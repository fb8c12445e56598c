// ShuffleRandomTest.cpp: the training's own generator repeats the C
// library's rand() after srand(), draw for draw.
#include "algo/model/tn/ShuffleRandom.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ShuffleRandomTest, RepeatsRandAfterSrand) {
  // 0 seeds as 1; the largest seed is taken as signed.
  for (unsigned seed : {1024u, 0u, 1u, 2046u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    model::ShuffleRandom random(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(random.next(), std::rand()) << "draw " << i;
  }
}

}  // namespace
