// MateReadClassifierTest.cpp: the read classifier of the read-pair scan against hand-made mate events,
// interval counting and the seed-bucket lookup.
#include "algo/sv/detect/MateReadClassifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/header/ReadGroup.h"

namespace sv {
namespace {

// Mate evidence lines parsed in place, as the window's reader hands them out.
struct Events {
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<std::unique_ptr<VCFCache::Event>> events;
  MateEvents byName;
  void add(const std::string& line) {
    texts.push_back(std::make_unique<char[]>(line.size() + 1));
    std::memcpy(texts.back().get(), line.c_str(), line.size() + 1);
    events.push_back(std::make_unique<VCFCache::Event>());
    ASSERT_EQ(VCFCache::Event::parse(events.back().get(), texts.back().get()), 0);
    const VCFCache::Event* e = events.back().get();
    byName[e->line + e->idOffset].push_back(e);
  }
};

// A line written by read `name`'s mate (flag `flag`, on `contig`:`start`) about
// this read at chr1:`pos` (0-based).
std::string mateLine(const char* name, std::uint32_t pos, int flag, int kind, const char* contig,
                     std::uint32_t start) {
  return "chr1\t" + std::to_string(pos + 1) + "\t" + name + "\t*\t*\t" + std::to_string(flag) +
         "\t*\tAR=" + std::to_string(kind) + ";TN=1;OR=1;aprrname=" + contig +
         ";aprpos=" + std::to_string(start) + ";aprmapq=60;aprend=" + std::to_string(start + 100);
}

struct ClassifierCase : ::testing::Test {
  ReadGroup tumorGroup;
  Read read;
  ReadNameFilter filter;
  Events events;
  ClassifiedRead out;
  void SetUp() override {
    tumorGroup.sampleIndex = 1;
    read.name = "r1";
    read.flag = 0x1 | 0x20;  // paired, mate reversed
    read.mapq = 60;
    read.pos = 1500;
    read.end = 1600;
    read.matePos = 5000;
    read.readGroup = &tumorGroup;
  }
  const char* classify() {
    return classifyRead(read, 1000, 2000, "chr1", filter, events.byName, 1, 20, out);
  }
};

TEST_F(ClassifierCase, MapqOf255IsRejectedWhateverTheMinimum) {
  events.add(mateLine("r1", 1500, 0x1 | 0x10, 0, "chr1", 5000));
  ASSERT_NE(classify(), nullptr);
  read.mapq = 255;
  EXPECT_EQ(classifyRead(read, 1000, 2000, "chr1", filter, events.byName, 1, 0, out), nullptr);
}

// A mate placed past its contig's end (the read cache's mark) is at no place
// a pair could be matched to, even where a line names it there.
TEST_F(ClassifierCase, MatePlacedPastItsContigIsNoPair) {
  events.add(mateLine("r1", 1500, 0x1 | 0x10, 0, "chr1", 5000));
  ASSERT_NE(classify(), nullptr);
  read.status |= Read::malFormed;
  EXPECT_EQ(classify(), nullptr);
}

TEST_F(ClassifierCase, MateUnmappedIsGroupTwoWithoutEvents) {
  read.flag = 0x1 | 0x8;
  ASSERT_NE(classify(), nullptr);
  EXPECT_EQ(out.group, 2);
  EXPECT_TRUE(out.tumor);
  EXPECT_TRUE(out.forward);
}

TEST_F(ClassifierCase, TwoEventsAtTheReadsPositionAreAmbiguous) {
  events.add(mateLine("r1", 1500, 0x1 | 0x10, 0, "chr1", 5000));
  events.add(mateLine("r1", 1500, 0x1 | 0x10, 0, "chr1", 5000));
  EXPECT_EQ(classify(), nullptr);
}

TEST_F(ClassifierCase, EachPairCountedOnceFromItsFirstRead) {
  struct Case {
    const char* why;
    const char* mateContig;
    std::int32_t matePos;
    bool accepted;
  };
  const Case cases[] = {
      {"same contig, mate after", "chr1", 5000, true},
      {"same contig, mate before", "chr1", 500, false},
      {"mate on a later contig name", "chr2", 10, true},
      {"mate on an earlier contig name", "chr0", 90000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Events ev;
    ev.add(mateLine("r1", 1500, 0x1 | 0x10, 0, c.mateContig, std::uint32_t(c.matePos)));
    read.matePos = c.matePos;
    const char* name = classifyRead(read, 1000, 2000, "chr1", filter, ev.byName, 1, 20, out);
    EXPECT_EQ(name != nullptr, c.accepted);
    if (name) {
      EXPECT_EQ(out.group, 0);  // opposite orientations
      EXPECT_EQ(out.mateContig, c.mateContig);
    }
  }
}

TEST_F(ClassifierCase, KindTumorFlagAndWindowMustAgree) {
  struct Case { const char* why; int mateFlag; int kind; std::uint32_t pos; bool accepted; };
  const Case cases[] = {
      {"same orientation is kind 1", 0x1, 1, 1500, true},
      {"kind disagrees with the orientation", 0x1, 0, 1500, false},
      {"read outside the window", 0x1 | 0x10, 0, 2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Events ev;
    ev.add(mateLine("r1", c.pos, c.mateFlag, c.kind, "chr1", 5000));
    read.pos = c.pos;
    EXPECT_EQ(classifyRead(read, 1000, 2000, "chr1", filter, ev.byName, 1, 20, out) != nullptr,
              c.accepted);
  }
  read.pos = 1500;
  read.readGroup = nullptr;  // a normal read against a tumor line
  Events ev;
  ev.add(mateLine("r1", 1500, 0x1 | 0x10, 0, "chr1", 5000));
  EXPECT_EQ(classifyRead(read, 1000, 2000, "chr1", filter, ev.byName, 1, 20, out), nullptr);
  filter["r1"] = 1;
  read.readGroup = &tumorGroup;
  EXPECT_EQ(classifyRead(read, 1000, 2000, "chr1", filter, ev.byName, 1, 20, out), nullptr);
}

TEST(IntervalCountTest, CountsOnlyReadsInsideBothIntervals) {
  BNDIndex pair;
  pair.contig2 = 3;
  std::map<std::uint32_t, std::vector<RPRangeStruct>> byLow;
  byLow[100].push_back({700, 5000, 5600, &pair});
  IntervalWindow w;
  w.active = true;
  w.first = byLow.begin();
  w.last = byLow.end();
  countIntervals(w, 3, 150, 0, true, 1, 5100);   // inside: tumor E4
  countIntervals(w, 3, 150, 1, false, 1, 5100);  // inside: normal E5
  countIntervals(w, 2, 150, 0, true, 1, 5100);   // mate on another contig
  countIntervals(w, 3, 700, 0, true, 1, 5100);   // past the upper bound
  countIntervals(w, 3, 150, 0, true, 1, 5600);   // mate past its interval
  countIntervals(w, 3, 99, 0, true, 1, 5100);    // before the lower end
  EXPECT_EQ(pair.E4, 1u);
  EXPECT_EQ(pair.E5, 1u);
  BNDIndex ins;
  byLow[100][0].pBND = &ins;
  countIntervals(w, 0, 150, 2, true, 1, 0);
  countIntervals(w, 0, 150, 2, true, 0, 0);
  countIntervals(w, 0, 150, 2, false, 1, 0);
  countIntervals(w, 0, 150, 2, false, 0, 0);
  EXPECT_EQ(ins.E2 + ins.E3 + ins.E4 + ins.E5, 4u);
  EXPECT_EQ(ins.E2, 1u);
  EXPECT_EQ(ins.E5, 1u);
  w.active = false;
  countIntervals(w, 0, 150, 2, false, 0, 0);
  EXPECT_EQ(ins.E5, 1u);
}

TEST(SeedBucketRangeTest, ReachOfForwardAndReverseReads) {
  // Upper bounds of 'R' breakpoints at 982 and 1601 are 1001 and 1620; of 'L'
  // breakpoints at 502 and 1021, 1001 and 1520.
  SeedBucketMap right{{1000, {}}, {1001, {}}, {1620, {}}, {1621, {}}};
  SeedBucketMap left{{1000, {}}, {1001, {}}, {1520, {}}, {1521, {}}};
  SeedBucketMap::const_iterator first, last;
  ASSERT_TRUE(seedBucketRange(right, first, last, 1000, 0, 1u << 30, 620));
  EXPECT_EQ(first->first, 1001u);
  EXPECT_EQ(std::prev(last)->first, 1620u);
  ASSERT_TRUE(seedBucketRange(left, first, last, 1000, 0, 1u << 30, 520));
  EXPECT_EQ(first->first, 1001u);
  EXPECT_EQ(std::prev(last)->first, 1520u);
  EXPECT_FALSE(seedBucketRange(right, first, last, 1000, 1700, 1u << 30, 620));  // lower limit past reach
  EXPECT_FALSE(seedBucketRange(right, first, last, 100, 0, 1u << 30, 20));      // nothing in range
}

}  // namespace
}  // namespace sv
