// OpticalDuplicatesTest.cpp: flow-cell locations read from names, and the
// clusters of a duplicate set per read group and tile.
#include "algo/dedup/OpticalDuplicates.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "algo/dedup/DuplicateMarking.h"
#include "readdata/header/ReadGroup.h"

namespace {

// A duplicate set of pairs known by their first reads, all at position 100.
struct Set {
  std::deque<std::string> names;
  std::deque<Read> reads;
  ReadGroup groups[2];
  std::vector<PairEnds> records;

  Set() {
    groups[0].index = 0;
    groups[1].index = 1;
  }
  void add(const std::string& name, int group = 0, bool known = true) {
    names.push_back(name);
    Read& r = reads.emplace_back();
    r.name = names.back().c_str();
    r.pos = 100;
    r.end = 150;
    r.readGroup = &groups[group];
    records.push_back({0, 0, 100, 400, 0, 0, known ? &r : nullptr, known ? nullptr : &r, 2, false, false});
  }
  std::int32_t count(WindowBounds bounds = {0, 0, 1000}) const {
    return findOpticalDuplicates(records.data(), static_cast<std::int32_t>(records.size()), bounds, 100);
  }
};

std::string at(int tile, int x, int y) {
  return "M1:57:FC1:1:" + std::to_string(tile) + ":" + std::to_string(x) + ":" + std::to_string(y);
}

}  // namespace

TEST(OpticalDuplicatesTest, LocationsFromTheLastThreeFields) {
  struct Case {
    const char* name;
    bool found;
    int tile, x, y;
  };
  const Case cases[] = {
      {"M1:57:FC1:1:1101:15589:1331", true, 1101, 15589, 1331},
      {"RUN:7:1:2:3", true, 1, 2, 3},              // five fields
      {"a:b:c:1101: 5:-7junk", true, 1101, 5, -7},  // blanks and signs, text after y
      {"A:1:2:3", false, 0, 0, 0},                  // three colons
      {":A:1:2:3", false, 0, 0, 0},                 // the first character is not counted
      {"a:b:c:1101:x:7", false, 0, 0, 0},
      {"a:b:c:d:1101:5:", false, 0, 0, 0},
      {"plain", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t tile = 0, x = 0, y = 0;
    ASSERT_EQ(parseFlowCellLocation(c.name, tile, x, y), c.found);
    if (c.found) {
      EXPECT_EQ(std::vector<int>({tile, x, y}), std::vector<int>({c.tile, c.x, c.y}));
    }
  }
}

TEST(OpticalDuplicatesTest, ClustersWithinTheDistanceOnOneTileAndGroup) {
  Set near;  // 100 apart in both: one
  near.add(at(1101, 1000, 1000));
  near.add(at(1101, 1100, 900));
  EXPECT_EQ(near.count(), 1);

  for (auto [dx, dy] : {std::pair{101, 0}, std::pair{0, 101}}) {
    Set apart;
    apart.add(at(1101, 1000, 1000));
    apart.add(at(1101, 1000 + dx, 1000 + dy));
    EXPECT_EQ(apart.count(), 0) << dx << "," << dy;
  }

  Set chain;  // the ends are 180 apart, each within 100 of the middle one
  chain.add(at(1101, 1180, 1000));
  chain.add(at(1101, 1000, 1000));
  chain.add(at(1101, 1090, 1000));
  chain.add(at(1101, 5000, 5000));
  EXPECT_EQ(chain.count(), 2);

  Set groups;  // one place, two read groups; another tile; a tile past 16 bits
  groups.add(at(1101, 1000, 1000), 0);
  groups.add(at(1101, 1000, 1000), 1);
  groups.add(at(1102, 1000, 1000), 0);
  groups.add(at(40000, 1000, 1000), 0);
  groups.add(at(40000, 1000, 1000), 0);
  groups.add("no:location", 0);
  EXPECT_EQ(groups.count(), 0);
}

// A set is counted where its first record's read1 is owned.
TEST(OpticalDuplicatesTest, CountedOnlyWhereTheFirstEndIsOwned) {
  Set set;
  set.add(at(1101, 1000, 1000));
  set.add(at(1101, 1010, 1010));
  EXPECT_EQ(set.count(), 1);
  EXPECT_EQ(set.count({101, 101, 1000}), 0);  // read1 starts before the window

  Set far;  // the first end is the distant mate, known from its record
  far.add(at(1101, 1000, 1000), 0, false);
  far.add(at(1101, 1010, 1010));
  EXPECT_EQ(far.count(), 0);
}
