// FlagFilterTest.cpp: the drop/pass rule language, the read_flag_mask parser
// and the flag filter's decisions.
#include "readdata/filter/FlagFilter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/reads/Read.h"
#include "readdata/filter/ReadHelp.h"

namespace {

// Checks the drop/pass rule language on three levels: the parser that folds rules into a mask, the
// errors it reports, and the filter that applies them to reads. The helper hands a fresh read to
// the filter by move and takes a null result as dropped, so a case needs just a flag word and,
// where it matters, status bits. Messages go to stderr, so the tests start a capture before the
// call that prints and collect it afterwards; gtest allows one stderr capture at a time.
bool passes(const FlagFilter& filter, uint16_t flag, uint8_t status = 0) {
  auto read = std::make_unique<Read>();
  read->flag = flag;
  read->status = status;
  return filter.apply(std::move(read)) != nullptr;
}

}  // namespace

// Rules are applied left to right to the default mask: drop sets bits and pass clears them. With
// 0x704, pass=DUP clears 0x400 and leaves 0x304; drop=all,pass=DUP+QCFAIL goes to 0xfff and then
// loses 0x600, giving 0x9ff.
TEST(FlagFilterTest, ParseMaskFoldsRulesOverTheDefault) {
  // Bits in fixed come out as they are in defaultMask whatever the rules say, so pass=all on
  // 0x50704 gives 0 without them and 0x50000 with them.
  struct Case { uint32_t defaultMask; const char* text; uint32_t fixed; uint32_t expected; };
  const Case cases[] = {
      {0x704, "drop=PAIRED", 0, 0x705},
      {0x704, "pass=DUP", 0, 0x304},
      {0x704, "pass=DUP,drop=DUP", 0, 0x704},  // the later rule wins
      {0x50704, "pass=all", 0, 0},
      {0x50704, "pass=all", 0x50000, 0x50000},
      {0x704, "drop=all", 0, 0xfff},
      {0x704, "drop=all,pass=DUP+QCFAIL", 0, 0x9ff},
      {0x704, "drop=dup+qcfail", 0, 0x704},
      {0, "drop=dup+qcfail", 0, 0x600},
      {0, "drop=0x600", 0, 0x600},
      {0, "drop=1536", 0, 0x600},
      {0, "drop=03000", 0, 0x600},
      {0, "drop=4095", 0, 0xfff},                   // every flag named acts as "all"
      {0x50704, "drop=4095", 0, 0xfff},
      {0x50704, "drop=SECONDARY", 0, 0x50704},      // status bits survive ordinary rules
      {0x704, "drop=PAIRED", 0x1, 0x704},           // fixed bits keep the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FlagFilter::parseMask(c.defaultMask, c.text, c.fixed), c.expected);
  }
}

// One bad rule does not stop the parsing: each problem gets its own line on stderr in the order of
// the text, and the exception that follows quotes the whole value.
TEST(FlagFilterTest, EveryProblemIsReportedThenRejected) {
  struct Case { std::string text, messages; };
  std::vector<Case> cases = {
      {"drop", "read_flag_mask: Empty drop\n"},
      {"drop=", "read_flag_mask: Empty drop\n"},
      {"keep=DUP", "read_flag_mask: Unknown option keep\n"},
      {"drop=all+DUP", "read_flag_mask: \"all\" cannot be combined with other flags with \"+\"\n"},
      {"keep=1,pass=DUPE,drop", "read_flag_mask: Unknown option keep\n"
                                "read_flag_mask: Unknown bam flag value DUPE, a flag name or bits in [0, 0xfff] expected\n"
                                "read_flag_mask: Empty drop\n"},
      // No rule at all would leave the default as if the option were not given.
      {"", "read_flag_mask: Empty value, drop=xxx,pass=yyy expected\n"},
  };
  // A flag word is a flag name or one number within the flag bits: nothing is
  // read from the front of a longer word, and no word may be empty.
  const std::string unknown = "read_flag_mask: Unknown bam flag value ";
  const std::string expected = ", a flag name or bits in [0, 0xfff] expected\n";
  // Each word here breaks the rule in its own way: wrong case for all, numbers beyond 0xfff, a
  // sign, a fraction, trailing letters or a leading space.
  for (const char* word : {"ALL", "0x80000000", "0x1000", "4096", "-1", "1e400", "0x400zz", "1024.0", "nan", " 1024"})
    cases.push_back({std::string("drop=") + word, unknown + word + expected});
  // An empty word between, before or after plus signs is reported with nothing after "value", once
  // per rule.
  for (const char* value : {"DUP+", "+DUP", "DUP++QCFAIL"})
    cases.push_back({std::string("drop=") + value, unknown + expected});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    try {
      FlagFilter::parseMask(0x704, c.text.c_str(), 0);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Error: read_flag_mask: Invalid value \"" + c.text + "\"\n");
    }
    // Read after the try block, so the capture is closed whether or not the parser threw.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    // checkMask must reject the same texts; this capture just keeps its messages out of the test
    // output.
    testing::internal::CaptureStderr();
    EXPECT_THROW(FlagFilter::checkMask(c.text.c_str()), std::invalid_argument);
    testing::internal::GetCapturedStderr();
  }
  // A name and a number may be joined in one rule.
  EXPECT_NO_THROW(FlagFilter::checkMask("drop=0xfff,pass=DUP+1"));
}

TEST(FlagFilterTest, FilterDropsOrKeepsByItsRules) {
  FlagFilter dropAll;
  EXPECT_EQ(dropAll.name(), "FlagFilter");
  ASSERT_TRUE(dropAll.setOptions("drop=all"));
  // Flag 0 shares no bit with any mask, so a plain bit test would keep this read; drop=all has to
  // drop it as well.
  EXPECT_FALSE(passes(dropAll, 0));
  EXPECT_FALSE(passes(dropAll, 0x400));

  FlagFilter onlyDups;
  ASSERT_TRUE(onlyDups.setOptions("drop=all,pass=DUP"));
  EXPECT_TRUE(passes(onlyDups, 0x400));
  // After drop=all, one passed flag is enough to keep a read: 0x401 also has bit 0x1, which is
  // still in the dropped set, yet it stays because of 0x400.
  EXPECT_TRUE(passes(onlyDups, 0x401));
  EXPECT_FALSE(passes(onlyDups, 0x1));

  FlagFilter plain("mine");
  // Flag names are accepted in upper or lower case, here 0x100 and 0x800 together.
  ASSERT_TRUE(plain.setOptions("drop=SECONDARY+supplementary"));
  EXPECT_TRUE(passes(plain, 0x1, Read::badMate));  // status bits never decide
  EXPECT_FALSE(passes(plain, 0x800));
  EXPECT_TRUE(plain.setOptions(nullptr));  // null changes nothing
  EXPECT_EQ(plain.mask(), 0x900u);

  // After an error the rules read so far still decide.
  testing::internal::CaptureStderr();
  FlagFilter bad("bad");
  // The return value is false because of the second rule, but the first has already taken effect,
  // as the dropped 0x400 read below shows.
  EXPECT_FALSE(bad.setOptions("drop=DUP,what=1"));
  // The message starts with the name given to the constructor, not with the type's name.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad: Unknown option what\n");
  EXPECT_FALSE(passes(bad, 0x400));
}

TEST(FlagFilterTest, HelpTexts) {
  testing::internal::CaptureStderr();
  printReadFlagMaskHelp(0, nullptr);
  std::string help = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so this compares a prefix and leaves the
  // rest of the text free.
  EXPECT_EQ(help.rfind("  --read_flag_mask drop=xxx,pass=yyy\n\n"
                       "  read_flag_mask option supports any combinations of drop and pass,\n",
                       0),
            0u);
  EXPECT_NE(help.find("          abbr\tflag\tdescr\n  -----"), std::string::npos);
  EXPECT_NE(help.find("  SUPPLEMENTARY\t0x800\tsupplementary alignment\n\n"), std::string::npos);
  EXPECT_NE(help.find("         DUP\t0x400\tPCR or optical duplicate\n"), std::string::npos);

  testing::internal::CaptureStderr();
  FlagFilter().printHelp();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "FlagFilter option:\n\n  --read_filter FlagFilter,drop=xxx,pass=yyy\n\n"
                "  FlagFilter option supports",
                0),
            0u);
}
