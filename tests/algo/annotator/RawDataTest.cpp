// RawDataTest.cpp: the raw-annotation combiners: text grammar, allele maps,
// rejected texts and 64-bit totals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/annotator/RawData.h"

namespace {

std::string formatted(const Annotator::RawData& d) {
  std::string key, value;
  if (!d.format(key, value)) return "<none>";
  return key + "=" + value;
}

// The map has one entry per output allele: the index of the text's field that allele reads, or -1
// for none.
bool feed(Annotator::RawData& d, const std::vector<std::int32_t>& map, const char* text) {
  return d.accumulate(map, text, std::strlen(text));
}

}  // namespace

TEST(RawDataTest, PlainSumsAndMedians) {
  struct Case {
    std::vector<const char*> texts;
    const char* sum;
    const char* median;
  };
  // The result prints as a whole number as long as the texts are plain digits; one "5.5" or "-3"
  // gives it three decimals. An even count takes the upper middle value: 1, 3, 5, 9 gives 5.
  const Case cases[] = {
      {{"10", "5"}, "K=15", "K=10"},
      {{"10", "5.5"}, "K=15.500", "K=10.000"},
      {{"-3"}, "K=-3.000", "K=-3.000"},
      {{"1", "5", "3", "9"}, "K=18", "K=5"},
      {{"3000000000", "3000000000"}, "K=6000000000", "K=3000000000"},
      {{}, "<none>", "<none>"},
      {{""}, "<none>", "K=0"},  // an empty text reads as 0 and says nothing of its kind
  };
  for (const Case& c : cases) {
    SumRawData sum("K");
    MedianRawData median("K");
    for (const char* t : c.texts) {
      EXPECT_TRUE(feed(sum, {}, t)) << t;
      EXPECT_TRUE(feed(median, {}, t)) << t;
    }
    EXPECT_EQ(formatted(sum), c.sum);
    EXPECT_EQ(formatted(median), c.median);
  }
  SumRawData sum("K");
  EXPECT_FALSE(feed(sum, {}, "12x"));
  // The rejected text leaves the sum without a value, not with the 12 before the x.
  EXPECT_EQ(formatted(sum), "<none>");
  // Only the given length is read.
  EXPECT_TRUE(sum.accumulate({}, "4299", 1));
  EXPECT_EQ(formatted(sum), "K=4");
  sum.reset();
  EXPECT_EQ(formatted(sum), "<none>");
  // No fixed buffer cuts a long value.
  MedianRawData big("K");
  EXPECT_TRUE(feed(big, {}, "1e300"));
  // "K=" is 2 characters, 1e300 has 301 digits before the point, and ".000" adds 4.
  EXPECT_EQ(formatted(big).size(), 2 + 301 + 4);
}

TEST(RawDataTest, AlleleSpecificSums) {
  ASSumRawData<std::int64_t> d("AS_SB_TABLE", 2);
  // Allele 0 takes "3,4", allele 1 has no field and stays at 0,0, and allele 2 takes the second
  // field.
  EXPECT_TRUE(feed(d, {0, -1, 1}, "3,4|5,6"));
  EXPECT_EQ(formatted(d), "AS_SB_TABLE=3,4|0,0|5,6");
  EXPECT_TRUE(feed(d, {0, 1, -1}, "1,1|010,0x10"));  // octal and hexadecimal tokens
  EXPECT_EQ(formatted(d), "AS_SB_TABLE=4,5|8,16|5,6");
  // With no allele mapped to a field, the content of the text does not matter.
  EXPECT_TRUE(feed(d, {-1, -1, -1}, "anything"));
  // Three numbers, one number, an unparsable one, a missing field.
  for (const char* bad : {"3,4,5|1,1", "3|1,1", "3,x|1,1", "3,4"})
    EXPECT_FALSE(feed(d, {0, 1, -1}, bad)) << bad;
  // Totals past 32 bits.
  ASSumRawData<std::int64_t> wide("K", 1);
  EXPECT_TRUE(feed(wide, {0}, "3000000000"));
  EXPECT_TRUE(feed(wide, {0}, "3000000000"));
  EXPECT_EQ(formatted(wide), "K=6000000000");
  ASSumRawData<double> real("AS_RAW_MQ", 1);
  EXPECT_TRUE(feed(real, {0, 1}, "1.5|2"));
  EXPECT_EQ(formatted(real), "AS_RAW_MQ=1.500|2.000");
  real.reset();
  EXPECT_EQ(formatted(real), "<none>");
}

TEST(RawDataTest, AlleleSpecificHistograms) {
  ASKVRawData<std::int64_t, std::int64_t> d("AS_RAW_MQRankSum");
  EXPECT_TRUE(feed(d, {0, 1}, "20,1,30,2|25,1"));
  EXPECT_TRUE(feed(d, {0, 1}, "20,3|"));
  EXPECT_EQ(formatted(d), "AS_RAW_MQRankSum=20,4,30,2|25,1");
  EXPECT_TRUE(feed(d, {}, "x"));
  EXPECT_FALSE(feed(d, {0, 1}, "20,x|1,1"));
  // A value without its count: the complete pairs stay.
  EXPECT_FALSE(feed(d, {0, 1}, "40,1,50|"));
  // The rejected "20,x" left 20 at 4 and added nothing to the second allele; of "40,1,50" just the
  // lone 50 is lost.
  EXPECT_EQ(formatted(d), "AS_RAW_MQRankSum=20,4,30,2,40,1|25,1");
  ASKVRawData<std::int64_t, std::int64_t> empty("K");
  // Allele 1 reads field 0, which is empty, and "5,0" is mapped to no allele. Both histograms stay
  // empty, yet format() succeeds with a bare separator.
  EXPECT_TRUE(feed(empty, {-1, 0}, "|5,0"));
  EXPECT_EQ(formatted(empty), "K=|");
  EXPECT_TRUE(feed(empty, {0, 1}, "7,3000000000|7,3000000000"));
  EXPECT_TRUE(feed(empty, {0, 1}, "7,3000000000|"));
  EXPECT_EQ(formatted(empty), "K=7,6000000000|7,3000000000");
  EXPECT_EQ(formatted(*newMedianRawData("X")), "<none>");
}
