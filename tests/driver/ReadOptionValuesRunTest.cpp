// ReadOptionValuesRunTest.cpp: the option values read below the algorithms
// (read filters, flag masks, region strings, shards, traversal sizes, CRAM
// options, the read cache's settings in the environment) in whole runs: a bad value ends the run at start-up, naming the
// option and the value, before any output file is made; the values that were
// always valid still run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/TempDir.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

struct Case {
  std::vector<std::string> driver;  // between the inputs and --algo
  std::vector<std::string> algo;    // between the algorithm's name and the output
  std::vector<std::string> said;    // each on stderr
  const char* output = "out.bam";
  std::vector<std::string> env = {};  // "NAME=value" for the run's environment
};

ToolResult run(const TempDir& dir, const Case& c) {
  std::vector<std::string> args = {"--temp_dir", dir.path(), "-t", "2", "-r", kData + "ref.fa", "-i",
                                   kData + "short.bam"};
  args.insert(args.end(), c.driver.begin(), c.driver.end());
  args.insert(args.end(), {"--algo", "ReadWriter"});
  args.insert(args.end(), c.algo.begin(), c.algo.end());
  args.push_back(dir.file(c.output));
  return runTool(KESTROVA_BINARY, args, c.env);
}

std::string described(const Case& c) {
  std::string text;
  for (const std::string& setting : c.env) text += setting + " ";
  for (const std::string& word : c.driver) text += "'" + word + "' ";
  text += "--algo ReadWriter";
  for (const std::string& word : c.algo) text += " '" + word + "'";
  return text;
}

TEST(ReadOptionValuesRunTest, BadValuesEndTheRunBeforeAnyOutput) {
  const std::string mapQual = " is not an integer in [0, 256]";
  const std::string flagRange = ", a flag name or bits in [0, 0xfff] expected";
  const Case cases[] = {
      // Read filter params: junk, trailing junk, a real, NaN, huge, past the
      // bounds, a key twice, a key without a value.
      {{"--read_filter", "MapQualFilter,min_map_qual=abc"}, {}, {"min_map_qual val abc" + mapQual}},
      {{"--read_filter", "MapQualFilter,min_map_qual="}, {}, {"min_map_qual val " + mapQual}},
      {{"--read_filter", "MapQualFilter,min_map_qual=30abc"}, {}, {"min_map_qual val 30abc" + mapQual}},
      {{"--read_filter", "MapQualFilter,min_map_qual=30.9"}, {}, {"min_map_qual val 30.9" + mapQual}},
      {{"--read_filter", "MapQualFilter,min_map_qual=nan"}, {}, {"min_map_qual val nan" + mapQual}},
      {{"--read_filter", "MapQualFilter,min_map_qual=257"}, {}, {"min_map_qual val 257 is out of range [0, 256]"}},
      {{"--read_filter", "MapQualFilter,min_map_qual=9223372036854775808"}, {},
       {"min_map_qual val 9223372036854775808 is out of range [0, 256]"}},
      {{"--read_filter", "MapQualFilter,min_map_qual=20,min_map_qual=30"}, {},
       {"Option min_map_qual given more than once"}},
      {{"--read_filter", "OverclippingFilter,min_align_len"}, {}, {"Missing value of min_align_len"}},
      {{"--read_filter", "OverclippingFilter,min_align_len=-1"}, {},
       {"min_align_len val -1 is out of range [0, 2147483647]"}},
      {{"--read_filter", "QualCalFilter,table=t.table,prior=1e400"}, {}, {"prior val 1e400 is out of range [0, 255]"}},
      {{"--read_filter", "QualCalFilter,table=t.table,min_qual=256"}, {}, {"min_qual val 256 is out of range [0, 255]"}},
      {{"--read_filter", "QualCalFilter,table=t.table,levels=10/"}, {}, {"levels val  is not an integer in [0, 255]"}},
      // Flag masks.
      {{}, {"--read_flag_mask", "drop=1e400"}, {"Unknown bam flag value 1e400" + flagRange}},
      {{}, {"--read_flag_mask", "drop=0x400zz"}, {"Unknown bam flag value 0x400zz" + flagRange}},
      {{}, {"--read_flag_mask", "drop=DUP+"}, {"Unknown bam flag value " + flagRange}},
      {{}, {"--read_flag_mask", "drop=0x1000"}, {"Unknown bam flag value 0x1000" + flagRange}},
      {{}, {"--read_flag_mask", ""}, {"read_flag_mask: Empty value"}},
      // Region strings, shards and traversal sizes.
      {{"--interval", "chr1:1001-2000x"}, {}, {"Failed to parse interval string chr1:1001-2000x"}},
      {{"--interval", "chr1:1-1e400"}, {}, {"Failed to parse interval string chr1:1-1e400"}},
      {{"--shard", "chr1:1-1e400"}, {}, {"Failed to parse interval string chr1:1-1e400"}},
      {{"--interval", "chr4:5001-6000"}, {}, {"Interval: chr4:5001 starts past the end of contig chr4 (length 5000)"}},
      {{"--shard", "chr4:5001-6000"}, {}, {"Shard: chr4:5001 starts past the end of contig chr4 (length 5000)"}},
      {{"--shard", "chrZ:1-100"}, {}, {"Shard: Contig chrZ is not present in reference"}},
      {{"--interval", "chrZ:1-100"}, {}, {"Interval: Contig chrZ is not present in reference"}},
      {{"--interval", "nosuch.bed"}, {}, {"Cannot open interval file nosuch.bed: No such file or directory"}},
      {{"--traverse_param", "1000/"}, {}, {"Invalid --traverse_param 1000/,", "[1, 4294967295]"}},
      {{"--traverse_param", "1000/1e400"}, {}, {"Invalid --traverse_param 1000/1e400,"}},
      {{"--traverse_param", "4294967296"}, {}, {"Invalid --traverse_param 4294967296,"}},
      // CRAM options, refused whatever the files' format.
      {{"--cram_read_options", "decode_md=2"}, {}, {"cram_read_options: decode_md val 2 is out of range [0, 1]"}},
      {{"--cram_read_options", "decode_md=-1"}, {}, {"decode_md val -1 is out of range [0, 1]"}},
      {{"--cram_read_options", "decode_md=9223372036854775808"}, {},
       {"decode_md val 9223372036854775808 is out of range [0, 1]"}},
      {{"--cram_read_options", "decode_md="}, {}, {"decode_md val  is not an integer in [0, 1]"}},
      {{"--cram_read_options", "decode_md"}, {}, {"cram_read_options: Missing value of decode_md"}},
      {{"--cram_read_options", "decode_md=1,decode_md=0"}, {}, {"Option decode_md given more than once"}},
      {{}, {"--cram_write_options", "version=3.0x"}, {"cram_write_options: version val 3.0x is not one of"}},
      {{}, {"--cram_write_options", "version=3.0x"}, {"version val 3.0x"}, "out.cram"},
      {{}, {"--cram_write_options", "compression_level=10"}, {"compression_level val 10 is out of range [0, 9]"}},
      // The read cache's settings: -1 read as a number would wrap to a fill
      // past every contig end, and the run would write few of the reads.
      {{}, {}, {"the environment: MIN_FILL_SIZE -1 is out of range (from 0 to 2147483647)"}, "out.bam",
       {"MIN_FILL_SIZE=-1"}},
      {{}, {}, {"the environment: MIN_SKIP_DIST \"8k\" is not a whole number"}, "out.bam", {"MIN_SKIP_DIST=8k"}},
  };
  TempDir dir("read_option_values");
  for (const Case& c : cases) {
    SCOPED_TRACE(described(c));
    const ToolResult r = run(dir, c);
    EXPECT_NE(r.status, 0);
    for (const std::string& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file(c.output)));
  }
}

TEST(ReadOptionValuesRunTest, ValidValuesStillRun) {
  const Case cases[] = {
      {{"--read_filter", "MapQualFilter,min_map_qual=256", "--interval", "chr4"}, {}, {}},
      {{"--read_filter", "OverclippingFilter,min_align_len=0,count_both_ends=true", "--interval", "chr4:1-5000"}, {}, {}},
      {{"--traverse_param", "1000/100", "--interval", "chr4:1-"}, {"--read_flag_mask", "drop=0x400+SECONDARY"}, {}},
      {{"--shard", "chr4:1-5000,NO_COOR"}, {}, {}},
      {{"--cram_read_options", "decode_md=0,ignore_md5=1", "--interval", "chr4"}, {}, {}},
      {{"--interval", "chr4"}, {"--cram_write_options", "version=3.0,compressor=gzip"}, {}, "out.cram"},
      // A valid CRAM option cannot apply to BAM output: run, but say so.
      {{"--interval", "chr4"},
       {"--cram_write_options", "version=3.0"},
       {"Warning: ReadWriter: cram_write_options are ignored for the BAM output"}},
      {{"--interval", "chr4"}, {}, {}, "out.bam", {"MIN_FILL_SIZE=0", "MIN_SKIP_DIST=2147483647"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(described(c));
    TempDir dir("read_option_values");
    const ToolResult r = run(dir, c);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.output)));
  }
}

}  // namespace
