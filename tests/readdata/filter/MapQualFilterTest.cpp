// MapQualFilterTest.cpp: the mapping-quality and over-clipping filters and
// their parameters.
#include "readdata/filter/MapQualFilter.h"

#include <gtest/gtest.h>

#include <string>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/filter/OverclippingFilter.h"
#include "readdata/reads/Read.h"

using namespace bamtest;

namespace {

// Checks two read filters, one on mapping quality and one on clipping, mostly through the
// registry. A spec is split at its first comma into a filter name and parameters; without a comma
// the builder gets null, and with a trailing comma an empty string. The keeps helpers build a read
// with just the property under test and take a null result from the filter as dropped.
std::unique_ptr<ReadFilter> make(const char* spec) {
  std::string text = spec;
  std::size_t comma = text.find(',');
  ReadFilterBuilder* builder = ReadFilterRegistry::instance().find(text.substr(0, comma));
  std::string params = comma == std::string::npos ? "" : text.substr(comma + 1);
  return builder->create(comma == std::string::npos ? nullptr : params.c_str());
}

// The quality is narrowed to 8 bits, so cases must stay within 0 to 255.
bool keepsMapq(const ReadFilter& filter, int mapq) {
  auto read = std::make_unique<Read>();
  read->mapq = static_cast<uint8_t>(mapq);
  return filter.apply(std::move(read)) != nullptr;
}

bool keepsCigar(const ReadFilter& filter, const std::string& cigar) {
  // The record needs as many bases as the CIGAR consumes: 5H10S10M2I10M10S5H takes 10+10+2+10+10 =
  // 42, as hard clips hold no bases.
  int n = static_cast<int>(cigarQueryLength(parseCigar(cigar).data(),
                                            static_cast<int>(parseCigar(cigar).size())));
  auto record = makeRecord("r", 100, cigar, std::string(n, 'A'));
  return filter.apply(std::make_unique<BAMRead>(record.get(), nullptr, false, 0)) != nullptr;
}

}  // namespace

// The limit is inclusive: with the default, 10 is kept and 9 dropped. A minimum of 256 drops even
// 255, so the option must not be cut to 8 bits, where it would become 0 and keep everything.
TEST(MapQualFilterTest, Thresholds) {
  struct Case { const char* spec; int mapq; bool kept; };
  const Case cases[] = {
      {"MapQualFilter", 9, false},   {"MapQualFilter", 10, true},
      {"MapQualFilter", 255, true},  {"MapQualFilter,", 9, false},  // empty params: defaults
      {"MapQualFilter,min_map_qual=0", 0, true},
      {"MapQualFilter,min_map_qual=256", 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " " + std::to_string(c.mapq));
    auto filter = make(c.spec);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(keepsMapq(*filter, c.mapq), c.kept);
  }
  testing::internal::CaptureStderr();
  // A bad option makes the builder return null rather than a filter with defaults.
  EXPECT_EQ(make("MapQualFilter,min_mapq=3"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MapQualFilter: Unknown option min_mapq\n");
}

// A read is dropped when it is clipped, at both ends unless count_both_ends is false, and its
// aligned part is shorter than min_align_len. Inserted bases count as aligned: 10M2I10M is 22,
// which a minimum of 22 keeps and the default drops.
TEST(MapQualFilterTest, OverclippingByAlignedLengthAndClippedEnds) {
  struct Case { const char* spec; const char* cigar; bool kept; };
  const Case cases[] = {
      {"OverclippingFilter", "40S20M40S", false},
      {"OverclippingFilter", "40S60M", true},
      {"OverclippingFilter", "75S25M", true},  // clipped at one end only
      {"OverclippingFilter,count_both_ends=FALSE", "75S25M", false},
      {"OverclippingFilter,count_both_ends=false", "20M", true},  // no clip: never dropped
      {"OverclippingFilter,min_align_len=100", "20M", true},
      {"OverclippingFilter", "50S", false},  // only clips: both counts are the whole read
      {"OverclippingFilter", "5H10S85M", true},
      {"OverclippingFilter", "5H10S10M2I10M10S5H", false},
      {"OverclippingFilter,min_align_len=22", "5H10S10M2I10M10S5H", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " " + c.cigar);
    auto filter = make(c.spec);
    // Stops the test before the filter is dereferenced below.
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(keepsCigar(*filter, c.cigar), c.kept);
  }
}

// Parsing goes on after a bad parameter, and the result is false once all are reported. In the
// last case x comes first in the text but last in the messages, since the keys are handled in
// sorted order.
TEST(MapQualFilterTest, OverclippingParamErrorsAreAllReported) {
  struct Case { const char* params; const char* messages; };
  const Case cases[] = {
      {"min_align_len=-1", "Error: OverclippingFilter: min_align_len val -1 is out of range [0, 2147483647]\n"},
      {"count_both_ends=yes", "OverclippingFilter: Unknown count_both_ends val yes\n"},
      // Keys in byte order, one message each.
      {"x=1,count_both_ends=1,min_align_len=-2",
       "OverclippingFilter: Unknown count_both_ends val 1\n"
       "Error: OverclippingFilter: min_align_len val -2 is out of range [0, 2147483647]\n"
       "OverclippingFilter: Unknown option x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // A new filter for each case, so no parameter carries over from the one before.
    OverclippingFilter filter;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(filter.setOptions(c.params));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
  }
}
