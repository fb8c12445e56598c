// IntervalTest.cpp: region strings and the naming rule of merged intervals.
#include "readdata/ref/Interval.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how parseRegion turns one-based text with both ends included into a zero-based, half-open
// Interval, and how appendName builds the name of a merged one. The parser works in the caller's
// buffer, so each case copies its literal into a std::string that has to outlive the Interval.
constexpr std::uint32_t kEnd = kIntervalToEnd;

TEST(IntervalTest, RegionStringForms) {
  struct Case {
    const char* text;
    const char* contig;
    std::uint32_t start;
    std::uint32_t end;
  };
  // The last colon splits contig from range, so the HLA name keeps its inner colons. After a plus
  // comes a length: 1001+1000 is start 1000, end 2000.
  const Case cases[] = {
      {"chr1", "chr1", 0, kEnd},
      {"chr1:", "chr1", 0, kEnd},
      {"chr1: ", "chr1", 0, kEnd},
      {"chr1:5", "chr1", 4, 5},
      {"chr1:5-5", "chr1", 4, 5},
      {"chr1:5-4", "chr1", 4, 4},  // empty, accepted
      {"chr1:5+0", "chr1", 4, 4},
      {"chr2:1001-2000", "chr2", 1000, 2000},
      {"chr2:1001+1000", "chr2", 1000, 2000},
      {"chr2:1001-", "chr2", 1000, kEnd},
      {"chr2:1001+", "chr2", 1000, kEnd},
      {"chr2: 1001- 2000", "chr2", 1000, 2000},
      {"chr2:1-4294967295", "chr2", 0, kEnd},
      {"HLA-A*01:01:01:01:100-200", "HLA-A*01:01:01:01", 99, 200},
      {"NO_COOR", "NO_COOR", 0, kEnd},
      {"NO_COOR:1-10", "NO_COOR", 0, kEnd},
      {"NO_COOR:junk", "NO_COOR", 0, kEnd},
      {"NO:1-10", "NO", 0, 10},
      {":5-10", "", 0, kEnd},
      {"", "", 0, kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    Interval iv;
    ASSERT_TRUE(parseRegion(iv, text.data()));
    // Compares addresses: contig points into the buffer, so the text check below passes only if
    // the name is cut off there by a NUL.
    EXPECT_EQ(iv.contig, text.data());
    EXPECT_STREQ(iv.contig, c.contig);
    EXPECT_EQ(iv.start, c.start);
    EXPECT_EQ(iv.end, c.end);
  }
}

TEST(IntervalTest, BadRegionStringsFailAndLeaveTextAlone) {
  // 5-3 gives start 4 past end 3, whereas 5-4 is merely empty. 10+4294967295 would end at
  // 4294967304, which wraps to 8.
  for (const char* bad : {"chr1:0", "chr1:0-10", "chr1:5-3", "chr1:100 ", "chr1:1,000",
                          "chr1:x", "chr1:5x10",
                          // nothing may follow the range: no digits are read off its front
                          "chrC:1001-2000x", "chrC:1-1e400", "chrC:1-100 ", "chrC:100-x", "chrC:100+5kb",
                          // signs and overflow would wrap to huge positions
                          "chr1:-5", "chr1:+5", "chr1:5--3", "chr1:5-+3", "chr1:4294967296",
                          "chr1:1-4294967296", "chr1:10+4294967295"}) {
    SCOPED_TRACE(bad);
    std::string text = bad;
    Interval iv;
    EXPECT_FALSE(parseRegion(iv, text.data()));
    EXPECT_EQ(text, bad);
  }
}

TEST(IntervalTest, AppendNameJoinsWithBar) {
  NamedInterval kept{nullptr, 0, 10, 0, ""};
  kept.appendName({nullptr, 0, 1, 0, "t1"});
  // An empty name adds no bar.
  kept.appendName({nullptr, 0, 1, 0, ""});
  kept.appendName({nullptr, 0, 1, 0, "t2"});
  EXPECT_EQ(kept.name, "t1|t2");
}

}  // namespace
