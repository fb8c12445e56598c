// RealignTargetsTest.cpp: allele classes and the merge of target events.
#include "algo/realign/RealignTargets.h"

#include <gtest/gtest.h>

using namespace realign;

TEST(RealignTargetsTest, AlleleClasses) {
  struct Case { int refLength; const char* alt; int cls; };
  const Case cases[] = {
      {1, "C", 1},       {1, ".", 5},          {3, "A", 3},        {1, "AT", 3},       {2, "CT", 2},
      {1, "C,AT", 4},    {1, "<DEL>", 5},      {1, "A]1:5]", 5},   {1, "C,G", 1},      {4, "A,AC", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alt);
    EXPECT_EQ(classifyAltColumn(c.refLength, c.alt), c.cls);
  }
  EXPECT_EQ(classifyAlleles(1, {}), 0);
}

TEST(RealignTargetsTest, EventSpansAndMerges) {
  // An insertion event spans its locus and the next base.
  TargetEvent ins(100, 101, 150, TargetEvent::kIndel);
  EXPECT_EQ(ins.start, 100);
  EXPECT_EQ(ins.stop, 101);
  EXPECT_TRUE(ins.cleanable());
  // A point alone never becomes cleanable; a second point 9 bases on opens
  // a span between the two, one 10 bases on does not.
  struct Case { int gap; bool cleanable; };
  for (const Case& c : {Case{9, true}, Case{10, false}}) {
    SCOPED_TRACE(c.gap);
    TargetEvent p(200, 200, 300, TargetEvent::kPoint);
    EXPECT_FALSE(p.cleanable());
    p.merge(TargetEvent(200 + c.gap, 200 + c.gap, 320, TargetEvent::kPoint));
    EXPECT_EQ(p.cleanable(), c.cleanable);
    if (c.cleanable) {
      EXPECT_EQ(p.start, 200);
      EXPECT_EQ(p.stop, 209);
      EXPECT_EQ(p.farestPos, 320);
    }
  }
  // An indel merged into a point event takes its span; the bound is the larger
  // of locus and span start.
  TargetEvent p(300, 300, 400, TargetEvent::kPoint);
  p.merge(TargetEvent(310, 312, 420, TargetEvent::kIndel));
  EXPECT_EQ(p.start, 310);
  EXPECT_EQ(p.stop, 312);
  EXPECT_EQ(p.bound(), 310u);
  // 500 bases or more are not cleanable.
  TargetEvent wide(1000, 1000, 2000, TargetEvent::kIndel);
  wide.merge(TargetEvent(1500, 1500, 2000, TargetEvent::kIndel));
  EXPECT_FALSE(wide.cleanable());
}
