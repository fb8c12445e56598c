// WindowTrackerTest.cpp: the smallest windowed mean of the depth tracker, its
// window of positions, and the value tracker's negated values.
#include "algo/activeregion/WindowTracker.h"

#include <gtest/gtest.h>

#include <vector>

TEST(WindowTrackerTest, SmallestWindowMeanRoundsUp) {
  struct Case {
    std::int32_t value;  // of every count of a 300-position store
    std::int32_t mean;
  };
  // With W = 100 a minimum window sum of 0 gives 0, 100 gives 1, 101 gives 2.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {2, 2}}) {
    activeregion::WindowTracker t;
    t.reset(1000, 100);
    std::vector<std::int32_t> counts(300, c.value);
    t.set(950, 1250, counts.data());
    EXPECT_EQ(t.minWindowMean(1050, 1100), c.mean) << c.value;
  }
  activeregion::WindowTracker t;
  t.reset(1000, 100);
  std::vector<std::int32_t> counts(300, 0);
  counts[150] = 1;  // every window holding position 1100 sums to 1, the others to 0
  t.set(950, 1250, counts.data());
  EXPECT_EQ(t.minWindowMean(1100, 1100 + 1), 1);  // centres 1100 and 1101: sums 1 and 1
  counts.assign(300, 1);
  counts[150] = 2;
  t.set(950, 1250, counts.data());
  EXPECT_EQ(t.minWindowMean(1100, 1101), 2);  // sum 101
}

TEST(WindowTrackerTest, WindowsMustFitTheStore) {
  activeregion::WindowTracker t;
  t.reset(40, 100);
  EXPECT_EQ(t.start(), 0u);
  t.reset(1000, 100);
  EXPECT_EQ(t.start(), 950u);
  t.reset(1000, 101);
  EXPECT_EQ(t.start(), 950u);

  t.reset(1000, 100);
  std::vector<std::int32_t> counts(100, 5);
  t.set(950, 1050, counts.data());
  EXPECT_EQ(t.minWindowMean(0, 5000), 0);  // W counts or fewer: no window counts
  counts.assign(101, 5);
  t.set(950, 1051, counts.data());
  EXPECT_EQ(t.minWindowMean(1000, 1000), 0);  // one usable centre only: last = first
  EXPECT_EQ(t.minWindowMean(0, 5000), 5);     // centres 1000 and 1001 fit
  counts.assign(300, 5);
  counts[100] = 0;  // position 1050: the window centred at 1000 misses it
  t.set(950, 1250, counts.data());
  EXPECT_EQ(t.minWindowMean(1000, 1001), 5);
  EXPECT_EQ(t.minWindowMean(1001, 1002), 5);  // the window of 1001 ... 1101 holds it: 495
  // A set that ends early drops the tail an earlier one stored.
  t.set(1000, 1100, counts.data());
  EXPECT_EQ(t.size(), 150u);
}

TEST(WindowTrackerTest, AdvanceKeepsWhatLaterWindowsNeed) {
  activeregion::WindowTracker t;
  t.reset(1000, 100);
  std::vector<std::int32_t> counts(300, 1);
  t.set(950, 1250, counts.data());
  t.advance(30);  // below W/2
  EXPECT_EQ(t.start(), 950u);
  t.advance(1000);  // 1000 - 50 is not past the start
  EXPECT_EQ(t.start(), 950u);
  t.advance(1100);
  EXPECT_EQ(t.start(), 1050u);
  EXPECT_EQ(t.size(), 200u);
  t.advance(5000);
  EXPECT_EQ(t.start(), 4950u);
  EXPECT_EQ(t.size(), 0u);
}

TEST(ValueTrackerTest, NegatedValuesWithZerosOutside) {
  activeregion::ValueTracker v;
  v.reset(100);
  const double values[] = {0.25, -1.5, 0.0};
  v.set(100, 103, values);
  std::vector<double> out{7.0};
  v.get(98, 105, out);
  EXPECT_EQ(out, (std::vector<double>{0.0, 0.0, -0.25, 1.5, -0.0, 0.0, 0.0}));
  v.get(101, 101, out);
  EXPECT_TRUE(out.empty());
  v.advance(102);
  v.get(100, 104, out);
  EXPECT_EQ(out, (std::vector<double>{0.0, 0.0, -0.0, 0.0}));
  v.advance(50);  // never backwards
  v.get(102, 103, out);
  EXPECT_EQ(out, (std::vector<double>{-0.0}));
}
