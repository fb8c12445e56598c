// SameTextTest.cpp: the large-text comparison of the tests: what its failure
// says (line counts, the first differing line, the lines around it, cut long
// lines), that it fails where it is called, and that texts of 200,000 lines
// are compared without GoogleTest's quadratic diff.
#include "testutil/SameText.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "line 1\n" ... "line n\n"
std::string numbered(std::size_t n) {
  // Counting starts at 1, so the number in each line equals the line number a message should
  // report; n = 0 gives an empty text.
  std::string s;
  for (std::size_t i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Replaces only the first occurrence of `from`, which must be present: otherwise find returns npos
// and std::string::replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

TEST(SameTextTest, TheMessageSaysWhereTheTextsFirstDiffer) {
  struct Case {
    const char* what;
    std::string a, b;
    std::vector<std::string> said;    // each must appear in the message
    std::vector<std::string> unsaid;  // none may
  };
  // Nine lines of 7 bytes and one of 8 make 71 bytes; "six" for "6" adds two, hence 73. Five whole
  // lines (35 bytes) and "line " precede the change, so its zero-based byte offset is 40 while its
  // column, counted from 1, is 6.
  const std::string ten = numbered(10);
  // With 300 characters of a line shown, 700 of these 1000 are cut. For a difference at column 901
  // the shown part is the line's last 300: 200 x, the y, then 99 x.
  const std::string longLine(1000, 'x');
  // The expected strings spell out the padding and the ">" mark, so a change to the message's
  // layout has to be repeated here. "chars cut] " with its trailing space matches only a cut at
  // the front of a line, as the marker for a cut tail ends at the bracket.
  const Case cases[] = {
      {"one line changed in the middle: its number, three lines before and after from each side",
       ten, replaced(ten, "line 6\n", "line six\n"),
       {"a: 10 lines, 71 bytes", "b: 10 lines, 73 bytes", "First difference: line 6, column 6 (byte 40)",
        ">        6  line 6\n", ">        6  line six\n", "     3  line 3\n", "     9  line 9\n"},
       {"     2  line 2\n", "    10  line 10\n"}},
      {"the first line: nothing before it", "alpha\nbeta\n", "alpha2\nbeta\n",
       {"First difference: line 1, column 6", ">        1  alpha\n", ">        1  alpha2\n", "     2  beta\n"},
       {}},
      {"one text a prefix of the other: where it ends", numbered(5), ten,
       {"a: 5 lines", "b: 10 lines", "line 6, column 1", "a ends where the other goes on",
        ">        6  (the text ends before this line)", ">        6  line 6\n", "     9  line 9\n"},
       {"line 10"}},
      {"the other way round", ten, numbered(5), {"b ends where the other goes on", "a: 10 lines", "b: 5 lines"}, {}},
      {"only the newline at the end", "x\ny\n", "x\ny",
       {"a: 2 lines, 4 bytes", "b: 2 lines, 3 bytes", "line 2, column 2",
        "only the newline at the end of the text", "y  (no newline at the end of the text)"},
       {"goes on"}},
      {"an empty text", "", "one\n",
       {"a: 0 lines, 0 bytes", "b: 1 lines", "line 1, column 1", "(the text ends before this line)"}, {}},
      {"a carriage return is spelled out", "a\tb\n", "a\tb\r\n", {"a\tb\\r"}, {}},
      {"a long line is cut, saying so", longLine + "\nA\n", longLine + "\nB\n",
       {"line 2, column 1", std::string(300, 'x') + " [700 more chars cut]"}, {std::string(301, 'x')}},
      {"a difference far along a long line stays in view", longLine + "\n", replaced(longLine, "xxxxx", "xxxxy") + "\n",
       {"line 1, column 5", "xxxxy"}, {"chars cut] "}},
      {"past the cut", longLine + "\n", longLine.substr(0, 900) + "y" + longLine.substr(901) + "\n",
       {"line 1, column 901", "[700 chars cut] " + std::string(200, 'x') + "y" + std::string(99, 'x') + "\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::AssertionResult r = sametext::sameTextFormat("a", "b", c.a, c.b);
    // Fatal, because a result that reports equality has no difference message to search; the trace
    // above names the case that stopped the test.
    ASSERT_FALSE(r);
    const std::string message = r.message();
    for (const std::string& s : c.said) EXPECT_NE(message.find(s), std::string::npos) << s << "\nin:\n" << message;
    for (const std::string& s : c.unsaid) EXPECT_EQ(message.find(s), std::string::npos) << s << "\nin:\n" << message;
  }
  // Equal texts must pass whatever their ending: empty, without a final newline, or with a blank
  // last line.
  for (const char* same : {"", "one\n", "no newline", "a\nb\n\n"}) EXPECT_TRUE(sametext::sameTextFormat("a", "b", same, same));
}

// The failure is reported at the line of the call, naming both expressions,
// and a message streamed after the macro is kept.
TEST(SameTextTest, FailsAtTheCallSiteNamingTheExpressions) {
  const std::string ours = "x\n", theirs = "y\n";
  testing::TestPartResultArray failures;
  int line = 0;
  {
    // While this object lives, failures on this thread go into the array instead of failing the
    // test. The block ends before the checks below, so that their own failures are reported
    // normally.
    testing::ScopedFakeTestPartResultReporter reporter(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                       &failures);
    // The two macro calls must stay on the two lines directly after this one, since the loop below
    // expects failure i at `line + i`; even a comment put between them breaks that. The lambda
    // confines the return made by the fatal macro, so the test goes on to the checks.
    line = __LINE__ + 1;
    EXPECT_SAME_TEXT(ours, theirs) << "the caller's note";
    [&] { ASSERT_SAME_TEXT(ours + "", theirs); }();
  }
  // Fatal, since the checks below index both results.
  ASSERT_EQ(failures.size(), 2);
  EXPECT_EQ(failures.GetTestPartResult(0).type(), testing::TestPartResult::kNonFatalFailure);
  EXPECT_EQ(failures.GetTestPartResult(1).type(), testing::TestPartResult::kFatalFailure);
  for (int i = 0; i < failures.size(); ++i) {
    const testing::TestPartResult& f = failures.GetTestPartResult(i);
    EXPECT_STREQ(f.file_name(), __FILE__);
    EXPECT_EQ(f.line_number(), line + i);
    // The second call compares `ours + ""`, the same text under another spelling, so the label
    // shows that the expression's source is quoted and not its value.
    EXPECT_NE(std::string(f.message()).find(i == 0 ? "ours: 1 lines" : "ours + \"\": 1 lines"), std::string::npos)
        << f.message();
    EXPECT_NE(std::string(f.message()).find("theirs: 1 lines"), std::string::npos) << f.message();
  }
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("the caller's note"), std::string::npos);
  EXPECT_SAME_TEXT(ours, "x\n");
}

// Two texts of 200,000 lines that differ near their end: GoogleTest's own
// diff of them would need tens of gigabytes. The message stays short.
TEST(SameTextTest, LargeTextsFailWithAShortMessage) {
  const std::string a = numbered(200000), b = replaced(a, "line 199990\n", "line 199990 changed\n");
  const testing::AssertionResult r = sametext::sameTextFormat("a", "b", a, b);
  ASSERT_FALSE(r);
  const std::string message = r.message();
  EXPECT_NE(message.find("a: 200000 lines"), std::string::npos) << message;
  EXPECT_NE(message.find("line 199990, column 12"), std::string::npos) << message;
  EXPECT_NE(message.find(">   199990  line 199990 changed\n"), std::string::npos) << message;
  // Each text is over two million bytes, so this bound holds only if the message quotes a few
  // lines around the difference.
  EXPECT_LT(message.size(), 2000u);
}
