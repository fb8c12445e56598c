// DriverOptionsTest.cpp: values the driver options take when they are accepted
// (the rejected ones are checked on the real executable).
#include "driver/DriverOptions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/OptionTable.h"
#include "testutil/Argv.h"

namespace {

// Runs short command lines through the real option table and checks where each value lands. The
// helper puts a program name in front, because getopt begins reading at index 1, and builds a
// fresh table for each call. Settings such as sizes, policies and inputs are written into the
// caller's DriverOptions, while help, passthru, the interval padding and the index of the first
// word left come back in the returned struct. progressLevel is in neither: it is shared by the
// whole process, so a test that changes it must set it back to 1.
ParsedDriverOptions parse(std::vector<std::string> words, DriverOptions& options) {
  words.insert(words.begin(), "kestrova");
  std::vector<char*> argv = argvOf(words);
  OptionTable table;
  addDriverOptions(table);
  return parseDriverOptions(static_cast<int>(words.size()), argv.data(), table, options);
}

}  // namespace

TEST(DriverOptionsTest, Defaults) {
  DriverOptions o;
  ParsedDriverOptions p = parse({}, o);
  EXPECT_EQ(o.shardSize, 1000000u);
  EXPECT_EQ(o.windowSize, 1000u);
  EXPECT_EQ(o.threadCount, -1);
  EXPECT_EQ(o.schedulerCapacity, 1000000);
  // 6 * 1024^3 bytes, too large for a 32-bit integer.
  EXPECT_EQ(o.schedulerMemoryCapacity, 6442450944);
  EXPECT_EQ(o.intraPolicy, 1);
  EXPECT_EQ(o.interPolicy, 2);
  EXPECT_FALSE(p.help);
  EXPECT_FALSE(p.passthru);
  // With no options given, the index equals the word count: only the program name, at 0, was
  // consumed.
  EXPECT_EQ(p.firstWordLeft, 1);
}

TEST(DriverOptionsTest, SchedulerMemoryCapacityUnits) {
  // Suffixes are powers of 1024 in either case, with an optional b after g: 5k is 5 * 1024 = 5120
  // and 7M is 7 * 1048576 = 7340032. A bare number is bytes. 2g is one more than a signed 32-bit
  // integer holds, so it also catches a narrowing.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2g", 2147483648}, {"2gb", 2147483648}, {"2G", 2147483648}, {"3", 3},
      {"5k", 5120},       {"7M", 7340032},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    DriverOptions o;
    parse({"--scheduler_memory_capacity", text}, o);
    EXPECT_EQ(o.schedulerMemoryCapacity, bytes);
  }
}

TEST(DriverOptionsTest, TraversalAndSchedulingOptions) {
  DriverOptions o;
  parse({"--traverse_param", "5000", "--intra_traverse_group_steal_policy", "FIRST",
         "--inter_traverse_group_steal_policy", "Most", "--traverse_group_ref_len", "0",
         "--traverse_group_chr_num", "3", "--scheduler_capacity", "10", "-t", "4",
         "--cram_read_options", "decode_md=0,ignore_md5=1", "--cram_read_options", "verbose=2", "--skip_no_coor"},
        o);
  EXPECT_EQ(o.shardSize, 5000u);
  EXPECT_EQ(o.windowSize, 1000u);  // a single number leaves the window
  // Policy words match in any case and are stored as numbers: first 0, most 1, random 2. The
  // values here differ from the defaults 1 and 2, so an ignored option would show.
  EXPECT_EQ(o.intraPolicy, 0);
  EXPECT_EQ(o.interPolicy, 1);
  EXPECT_EQ(o.groupRefLen, 0);  // raised to 1 once the mode is known
  EXPECT_EQ(o.groupChrNum, 3);
  EXPECT_EQ(o.schedulerCapacity, 10);
  EXPECT_EQ(o.threadCount, 4);
  EXPECT_EQ(o.skipNoCoor, 1);
  // A repeated option adds to the map instead of replacing it, and the values stay text.
  EXPECT_EQ(o.cramReadOptions,
            (std::map<std::string, std::string>{{"decode_md", "0"}, {"ignore_md5", "1"}, {"verbose", "2"}}));

  DriverOptions both;
  parse({"--traverse_param", "200/50", "--intra_traverse_group_steal_policy", "random"}, both);
  EXPECT_EQ(both.shardSize, 200u);
  EXPECT_EQ(both.windowSize, 50u);
  EXPECT_EQ(both.intraPolicy, 2);
}

TEST(DriverOptionsTest, WholeNumbersAtTheEdgesOfTheirRanges) {
  DriverOptions o;
  ParsedDriverOptions p =
      parse({"--interval_padding", "-2147483648", "--traverse_group_ref_len", "-7",
             "--traverse_group_chr_num", "0", "--scheduler_capacity", "2147483647", "-t",
             "1024", "--traverse_param", "4294967295/4294967295", "--progress", "0"},
            o);
  EXPECT_EQ(p.intervalPadding, -2147483648);
  EXPECT_EQ(o.groupRefLen, -7);  // raised to 1 once the mode is known
  EXPECT_EQ(o.groupChrNum, 0);
  EXPECT_EQ(o.schedulerCapacity, 2147483647);
  EXPECT_EQ(o.threadCount, 1024);  // the most threads
  EXPECT_EQ(o.shardSize, 4294967295u);
  EXPECT_EQ(o.windowSize, 4294967295u);
  EXPECT_EQ(progressLevel, 0);
  progressLevel = 1;

  // A plus sign before a size; one size alone leaves the window size.
  DriverOptions plus;
  parse({"--traverse_param", "+300", "--progress", "+2"}, plus);
  EXPECT_EQ(plus.shardSize, 300u);
  EXPECT_EQ(plus.windowSize, 1000u);
  EXPECT_EQ(progressLevel, 2);
  progressLevel = 1;
}

TEST(DriverOptionsTest, InputsModesAndLeftWords) {
  DriverOptions o;
  ParsedDriverOptions p =
      parse({"-i", "a.bam", "left", "--input=b.bam", "-r", "x.fa", "-r", "ref.fa", "--help",
             "--passthru", "--replace_rg", "a=ID:x"},
            o);
  EXPECT_EQ(o.inputPaths, (std::vector<std::string>{"a.bam", "b.bam"}));
  EXPECT_EQ(o.referencePath, "ref.fa");
  EXPECT_TRUE(p.passthru);  // the later of --help and --passthru wins
  EXPECT_FALSE(p.help);
  // --replace_rg alone adds this entry; no --read_filter was given.
  EXPECT_EQ(o.readFilters.size(), 1u);
  // There are 13 words with the program name, so the one moved to the end has index 12.
  EXPECT_EQ(p.firstWordLeft, 12);  // getopt moved "left" behind the options
}
