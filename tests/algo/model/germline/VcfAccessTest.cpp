// VcfAccessTest.cpp: FORMAT lookups with their defaults and the order of
// tagged events.
#include "algo/model/germline/VcfAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algo/model/germline/ParseVCFRecord.h"
#include "algo/model/germline/VcfWalk.h"

using model::getFormatInt;
using model::getFormatString;

// A text line is parsed into a record whose FORMAT values are looked up by sample, key and index,
// and events are then sorted with their tags. The lookups return the caller's default when the
// value, key, sample or index is absent.
TEST(VcfAccessTest, FormatValuesAndDefaults) {
  TextEvent e("c\t5\t.\tA\tC\t10\tPASS\t.\tGT:AD:DP:GQ:PL\t0/1:3,.,x:12abc::1,2");
  VCFHeader header;
  header.samples = {"S"};
  VCFRecord r;
  model::parseVCFRecord(e.event, header, r);
  EXPECT_EQ(getFormatInt(r, "S", "AD", 0, -1), 3);
  EXPECT_EQ(getFormatInt(r, "S", "AD", 1, -1), -1);  // "."
  EXPECT_EQ(getFormatInt(r, "S", "AD", 3, -1), -1);  // no such index
  // The column reads "12abc": the leading digits count and the rest is ignored.
  EXPECT_EQ(getFormatInt(r, "S", "DP", 0, -1), 12);
  EXPECT_EQ(getFormatInt(r, "S", "GQ", 0, -1), -1);  // empty
  EXPECT_EQ(getFormatInt(r, "S", "XX", 0, -1), -1);
  EXPECT_EQ(getFormatInt(r, "T", "DP", 0, -1), -1);
  // Index 2 of "3,.,x" is present but has no leading digit, so it throws and does not fall back to
  // the default.
  EXPECT_THROW(getFormatInt(r, "S", "AD", 2, -1), std::invalid_argument);
  EXPECT_EQ(getFormatString(r, "S", "GT", "./."), "0/1");
  // A string lookup returns the whole column, comma included.
  EXPECT_EQ(getFormatString(r, "S", "PL", "./."), "1,2");
  EXPECT_EQ(getFormatString(r, "T", "GT", "./."), "./.");
  EXPECT_EQ(getFormatString(r, "S", "XX", "d"), "d");
}

TEST(VcfAccessTest, EventOrder) {
  // Position first, then end, then tag; a position of -1 sorts last.
  TextEvent a("c\t10\t.\tA\tC"), b("c\t10\t.\tAC\tC"), c("c\t11\t.\tA\tC"), telomere("c\t0\t.\tA\tC");
  std::vector<std::pair<int, const VCFCache::Event*>> events = {
      {0, &telomere.event}, {1, &c.event}, {1, &b.event}, {0, &b.event}, {2, &a.event}};
  std::sort(events.begin(), events.end(), model::eventLess);
  // a comes before b although its tag is higher: both start at 10, but b's two-base REF ends
  // later.
  const std::vector<std::pair<int, const VCFCache::Event*>> expected = {
      {2, &a.event}, {0, &b.event}, {1, &b.event}, {1, &c.event}, {0, &telomere.event}};
  EXPECT_EQ(events, expected);
}
