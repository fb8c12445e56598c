// CramOptionsTest.cpp: the keys and values of --cram_read_options and
// --cram_write_options, refused as given whatever the files' format.
#include "readdata/bam/CramOptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Feeds option texts to addCramOptions, which parses them into a CramOptionMap or throws
// std::invalid_argument. The first test runs a table of single texts, each against a fresh map,
// and pins the exact wording of every refusal. The second keeps one map across several calls, so
// that clashes between separate options show, and then has checkCramOptions judge whole maps. The
// write flag selects which set of keys is valid and which option name the messages begin with.
TEST(CramOptionsTest, ValuesOutsideTheirDomainAreRefusedNamingKeyValueAndRange) {
  struct Case {
    bool write;
    const char* text;
    const char* message;  // empty: accepted
  };
  // The bounds are probed one step outside: 10 for [0, 9], 2147483648 for a maximum of 2147483647.
  // A number too big for 64 signed bits, 9223372036854775808, must still be reported as out of
  // range, not as a non-integer.
  const Case cases[] = {
      {false, "decode_md=0", ""},
      {false, "decode_md=1,ignore_md5=1,ignore_crc32=0,verbose=3", ""},
      {false, "decode_md=2", "cram_read_options: decode_md val 2 is out of range [0, 1]"},
      {false, "decode_md=-1", "cram_read_options: decode_md val -1 is out of range [0, 1]"},
      {false, "decode_md=9223372036854775808",
       "cram_read_options: decode_md val 9223372036854775808 is out of range [0, 1]"},
      {false, "decode_md=", "cram_read_options: decode_md val  is not an integer in [0, 1]"},
      {false, "decode_md=1x", "cram_read_options: decode_md val 1x is not an integer in [0, 1]"},
      {false, "decode_md", "cram_read_options: Missing value of decode_md, key=value expected"},
      {false, "decode_md=1,decode_md=0", "cram_read_options: Option decode_md given more than once"},
      {false, "", "cram_read_options: Empty value, key=value pairs expected"},
      {false, "version=3.0", "cram_read_options: Unknown option keys: version"},
      {true, "version=3.0,compressor=gzip+rans,reads_per_slice=1,compression_level=9", ""},
      {true, "version=2.1,embed_ref=1,no_ref=0,multi_ref_per_slice=-1,bases_per_container=1", ""},
      {true, "version=3.0x", "cram_write_options: version val 3.0x is not one of 2.0, 2.1, 3.0"},
      {true, "version=1.0", "cram_write_options: version val 1.0 is not one of 2.0, 2.1, 3.0"},
      {true, "compressor=gzip+", "cram_write_options: compressor val gzip+ is not gzip, bzip2, lzma or rans joined by \"+\""},
      {true, "reads_per_slice=0", "cram_write_options: reads_per_slice val 0 is out of range [1, 2147483647]"},
      {true, "slices_per_container=2147483648",
       "cram_write_options: slices_per_container val 2147483648 is out of range [1, 2147483647]"},
      {true, "compression_level=10", "cram_write_options: compression_level val 10 is out of range [0, 9]"},
      {true, "multi_ref_per_slice=2", "cram_write_options: multi_ref_per_slice val 2 is out of range [-1, 1]"},
      {true, "bases_per_container=1e6", "cram_write_options: bases_per_container val 1e6 is not an integer in "
                                        "[1, 9223372036854775807]"},
      {true, "decode_md=1", "cram_write_options: Unknown option keys: decode_md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CramOptionMap options;
    testing::internal::CaptureStderr();  // an unknown key prints the set's help
    try {
      addCramOptions(c.text, c.write, options);
      // Reached only when nothing was thrown, so a row that expects a refusal fails here by its
      // non-empty message.
      EXPECT_STREQ(c.message, "");
      EXPECT_FALSE(options.empty());
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Error: ") + c.message);
      EXPECT_TRUE(options.empty());  // nothing added from a refused text
    }
    // Ends the capture on both paths; googletest allows one stderr capture at a time, so the next
    // row could not start its own otherwise.
    testing::internal::GetCapturedStderr();
  }
}

TEST(CramOptionsTest, AKeyGivenAgainInALaterOptionIsRefused) {
  CramOptionMap options = {{"bam_compression", "6"}};
  addCramOptions("verbose=1", true, options);
  // The clash is with the map filled by the previous call, unlike the table's
  // decode_md=1,decode_md=0, which repeats a key within one text.
  EXPECT_THROW(addCramOptions("verbose=2", true, options), std::invalid_argument);
  EXPECT_EQ(options.at("verbose"), "1");
  // The BAM writers' own key in the same map is no clash.
  addCramOptions("bam_compression=1", true, options);
  EXPECT_NO_THROW(checkCramOptions(options, true));
  // This map never went through addCramOptions, so checkCramOptions has to refuse the bad value
  // itself.
  EXPECT_THROW(checkCramOptions({{"no_ref", "yes"}}, true), std::invalid_argument);
}

}  // namespace
