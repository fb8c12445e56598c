// OptionRowsTest.cpp: the one option loop: each parse rule, custom actions,
// the error message of every kind of bad value, and help from the same rows.
#include "algo/OptionRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testutil/Argv.h"

namespace {

// One of every rule, into fields the tests look at.
struct Targets {
  bool flag = false;
  int flagActions = 0;
  std::int32_t count = 5;
  std::int64_t big = 0;
  std::int32_t level = 0;
  std::int32_t anyInt = 0;
  double fraction = 0.5;
  double anyReal = 0;
  double positive = 1;
  double small = 0;
  std::string path;
  std::vector<std::string> keys;
  std::int32_t mode = 0;
  std::int32_t legacyMode = 0;
  std::int32_t ploidy = 2;
  std::vector<int> sizes;
  int thens = 0;

  void addRows(OptionRows& rows) {
    rows.flag("switch", &flag, "A flag");
    rows.flag("count_me", [this]() { ++flagActions; });
    rows.whole("count", &count, "A count").atLeast(1).letter('c');
    rows.whole("big", &big);
    rows.whole("level", &level).range(0, 9).andThen([this]() { ++thens; });
    rows.whole("any_int", &anyInt);
    rows.real("fraction", &fraction).range(0, 1);
    rows.real("any_real", &anyReal);
    rows.real("positive", &positive).atLeast(0);
    rows.real("small", &small).atMost(10);
    rows.text("path", &path).letter('p');
    rows.list("keys", &keys);
    rows.word("mode", &mode, {"variant", "confident", "all"});
    rows.word("legacy_mode", &legacyMode, {"none", "hostile"}).message("invalid legacy model");
    rows.whole("ploidy", &ploidy).atLeast(1).message("invalid ploidy");
    // A custom rule: a list of whole numbers, each checked against the row.
    OptionRows::Row& sizesRow = rows.action("sizes", [this, &rows](const char* text) {
      std::string item;
      for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
          sizes.push_back(static_cast<int>(rows.wholeValue(rows.row("sizes"), item.c_str())));
          item.clear();
          if (*p == '\0') break;
        } else {
          item += *p;
        }
      }
    });
    sizesRow.range(1, 100);
  }
};

// Parses the words after an algorithm name; returns the first positional index.
int parseWords(OptionRows& rows, std::vector<std::string> words) {
  words.insert(words.begin(), "Algo");
  std::vector<char*> argv = argvOf(words);
  return rows.parse(static_cast<int>(words.size()), argv.data());
}

std::string parseError(std::vector<std::string> words) {
  Targets t;
  OptionRows rows("Algo");
  t.addRows(rows);
  try {
    parseWords(rows, std::move(words));
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(OptionRowsTest, EachRuleStoresItsValue) {
  Targets t;
  OptionRows rows("Algo");
  t.addRows(rows);
  const int first = parseWords(rows, {"--switch", "--count_me", "--count_me", "-c", "7", "--big", "5000000000",
                                      "--level=9", "--any_int", "-12", "--fraction", "0.25", "--any_real", "-3e5",
                                      "--path", "a b", "--keys", "A,,B", "--keys", "!C", "--mode", "CONFIDENT",
                                      "--legacy_mode", "hostile", "--ploidy", "3", "--sizes", "10,020,030", "out.vcf"});
  EXPECT_TRUE(t.flag);
  EXPECT_EQ(t.flagActions, 2);
  EXPECT_EQ(t.count, 7);
  EXPECT_EQ(t.big, 5000000000LL);
  EXPECT_EQ(t.level, 9);
  EXPECT_EQ(t.thens, 1);
  EXPECT_EQ(t.anyInt, -12);
  EXPECT_DOUBLE_EQ(t.fraction, 0.25);
  EXPECT_DOUBLE_EQ(t.anyReal, -3e5);
  EXPECT_EQ(t.path, "a b");
  EXPECT_EQ(t.keys, (std::vector<std::string>{"A", "", "B", "!C"}));
  EXPECT_EQ(t.mode, 1);
  EXPECT_EQ(t.legacyMode, 1);
  EXPECT_EQ(t.ploidy, 3);
  EXPECT_EQ(t.sizes, (std::vector<int>{10, 20, 30}));  // decimal, leading zeros and all
  EXPECT_EQ(first, 29);
}

TEST(OptionRowsTest, ANumberIsTheWholeWord) {
  // Trailing characters, blanks and NaN are refused rather than read as the
  // number in front of them; an underflow to zero is still a zero.
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"--count", "12abc"}, "Error: Algo: Invalid count value 12abc"},
      {{"--count", "5.0"}, "Error: Algo: Invalid count value 5.0"},
      {{"--count", " 12"}, "Error: Algo: Invalid count value  12"},
      {{"--count", "12 "}, "Error: Algo: Invalid count value 12 "},
      {{"--count", "0x10"}, "Error: Algo: Invalid count value 0x10"},
      {{"--fraction", "1.0x"}, "Error: Algo: Invalid fraction value 1.0x"},
      {{"--any_real", "8,5"}, "Error: Algo: Invalid any_real value 8,5"},
      {{"--any_real", "nan"}, "Error: Algo: Invalid any_real value nan"},
      {{"--any_real", "-NaN"}, "Error: Algo: Invalid any_real value -NaN"},
      {{"--any_real", "inf"}, "Error: Algo: any_real val inf is out of range [-1.79769e+308, 1.79769e+308]"},
      {{"--sizes", "10,2x"}, "Error: Algo: Invalid sizes value 2x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    EXPECT_EQ(parseError(c.words), c.message);
  }
  Targets t;
  OptionRows rows("Algo");
  t.addRows(rows);
  parseWords(rows, {"--count", "+12", "--any_real", "1e-400", "--fraction", "1", "x"});
  EXPECT_EQ(t.count, 12);
  EXPECT_EQ(t.anyReal, 0.0);
  EXPECT_DOUBLE_EQ(t.fraction, 1.0);
}

TEST(OptionRowsTest, EveryBadValueHasItsMessage) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      // No digits at all: the value is refused rather than read as 0.
      {{"--count", "abc"}, "Error: Algo: Invalid count value abc"},
      {{"--any_int", ""}, "Error: Algo: Invalid any_int value "},
      {{"--fraction", "half"}, "Error: Algo: Invalid fraction value half"},
      {{"--any_real", "-"}, "Error: Algo: Invalid any_real value -"},
      // A bounded real takes no NaN.
      {{"--fraction", "nan"}, "Error: Algo: Invalid fraction value nan"},
      {{"--ploidy", "x"}, "Error: Algo: Invalid ploidy value x"},
      // Ranges: both bounds, a minimum only, a maximum only, the target's type.
      {{"--level", "12"}, "Error: Algo: level val 12 is out of range [0, 9]"},
      {{"--level", "-1"}, "Error: Algo: level val -1 is out of range [0, 9]"},
      {{"-c", "0"}, "Error: Algo: count val 0 is not an integer >= 1"},
      {{"--count", "99999999999"}, "Error: Algo: count val 99999999999 is out of range [-2147483648, 2147483647]"},
      {{"--any_int", "-3000000000"}, "Error: Algo: any_int val -3000000000 is out of range [-2147483648, 2147483647]"},
      {{"--big", "99999999999999999999"},
       "Error: Algo: big val 99999999999999999999 is out of range [-9223372036854775808, 9223372036854775807]"},
      {{"--fraction", "1.5"}, "Error: Algo: fraction val 1.5 is out of range [0, 1]"},
      {{"--positive", "-0.1"}, "Error: Algo: positive val -0.1 is not a double >= 0"},
      {{"--small", "11"}, "Error: Algo: small val 11 is not a double <= 10"},
      // A custom action checks its items against its row.
      {{"--sizes", "10,200"}, "Error: Algo: sizes val 200 is out of range [1, 100]"},
      {{"--sizes", "10,,20"}, "Error: Algo: Invalid sizes value "},
      // Words, plain and with the row's own message; a range with its own message.
      {{"--mode", "gvcf"}, "Error: Algo: Invalid mode value gvcf"},
      {{"--legacy_mode", "strict"}, "Algo: invalid legacy model strict"},
      {{"--ploidy", "0"}, "Algo: invalid ploidy 0"},
      // What getopt_long refuses.
      {{"--no_such_option", "x"}, "Algo: unknown option"},
      {{"-z", "x"}, "Algo: unknown option"},
      {{"--count"}, "Algo: unknown option"},
      {{"--switch=1", "x"}, "Algo: unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    EXPECT_EQ(parseError(c.words), c.message);
  }
  // An unbounded real refuses an overflow, bounded by the largest double,
  // printed short.
  EXPECT_EQ(parseError({"--any_real", "1e999"}),
            "Error: Algo: any_real val 1e999 is out of range [-1.79769e+308, 1.79769e+308]");
  EXPECT_EQ(parseError({"--positive", "1e999"}), "Error: Algo: positive val 1e999 is not a double >= 0");
}

// A word getopt_long refuses goes to the table's handler when it has one:
// some algorithms name it their own way, some have always let it pass.
TEST(OptionRowsTest, AnUnknownOptionGoesToItsHandler) {
  {
    Targets t;
    OptionRows rows("Algo");
    t.addRows(rows);
    rows.onUnknown([] { throw std::invalid_argument("Algo: invalid option ?"); });
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--no_such_option", "x"}, {"-c", "2", "--count"}}) {
      SCOPED_TRACE(words[0]);
      try {
        parseWords(rows, words);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Algo: invalid option ?");
      }
    }
  }
  // A handler that returns skips the word; the options around it still count.
  Targets t;
  OptionRows rows("Algo");
  t.addRows(rows);
  int skipped = 0;
  rows.onUnknown([&skipped] { ++skipped; });
  const int first = parseWords(rows, {"--no_such_option", "-c", "3", "-z", "out", "--level"});
  EXPECT_EQ(skipped, 3);
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.level, 0);
  EXPECT_EQ(first, 6);  // "out", moved past the options
}

TEST(OptionRowsTest, HelpComesFromTheRowsInTheirOrder) {
  Targets t;
  OptionRows rows("Algo");
  rows.whole("count", &t.count, "A count").letter('c');
  rows.flag("switch", &t.flag, "A flag");
  rows.text("hidden", &t.path);
  rows.real("fraction", &t.fraction, "A fraction");
  rows.moveAfter("fraction", "count");
  rows.row("switch").help("A flag\nover two lines");
  // Notes add lines under the text; the note's own buffer is gone by then.
  rows.row("count").note(std::string("(required)"));
  rows.row("count").note(std::string("a second line\nand a third"));
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  rows.table().printHelp(out, "Options for %s:\n", "Algo");
  std::fclose(out);
  const std::string help(buffer, size);
  std::free(buffer);
  EXPECT_EQ(help,
            "Options for Algo:\n"
            "  -c, --count           A count\n"
            "                        (required)\n"
            "                        a second line\n"
            "                        and a third\n"
            "      --fraction        A fraction\n"
            "      --switch          A flag\n"
            "                        over two lines\n");
  EXPECT_THROW(rows.row("nothing"), std::logic_error);
  EXPECT_THROW(rows.moveAfter("count", "nothing"), std::logic_error);
}

// Rows that hand their value on, pairs that must stay in order, numbers in C
// syntax and a table's own refusal texts.
TEST(OptionRowsTest, SinksPairsPrefixesAndOwnTexts) {
  std::int32_t low = 10, high = 20;
  std::int64_t seen = -1;
  float single = 0;
  const auto table = [&](OptionRows& rows) {
    rows.whole("low", &low);
    rows.whole("high", &high);
    rows.inOrder("low", "high");
    rows.whole("bit", [&seen](std::int64_t v) { seen = v; }).range(0, 1);
    rows.real("single", [&single](double v) { single = static_cast<float>(v); }).range(0, 1);
  };
  {
    OptionRows rows("Algo");
    table(rows);
    parseWords(rows, {"--high", "5", "--low", "5", "--bit", "1", "--single", "0.25", "x"});
    EXPECT_EQ(low, 5);
    EXPECT_EQ(high, 5);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(single, 0.25f);
  }
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      // Either side given: the other counts with its value.
      {{"--low", "30"}, "Error: Algo: low 30 is greater than high 20"},
      {{"--high", "9"}, "Error: Algo: low 10 is greater than high 9"},
      {{"--bit", "2"}, "Error: Algo: bit val 2 is out of range [0, 1]"},
      {{"--bit", "3000000000"}, "Error: Algo: bit val 3000000000 is out of range [0, 1]"},
      {{"--single", "nan"}, "Error: Algo: Invalid single value nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    low = 10;
    high = 20;
    OptionRows rows("Algo");
    table(rows);
    try {
      parseWords(rows, c.words);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Neither side given: defaults out of order are the caller's business.
  low = 30;
  OptionRows unordered("Algo");
  table(unordered);
  EXPECT_NO_THROW(parseWords(unordered, {"x"}));

  std::int32_t count = 0;
  OptionRows prefixed("Algo");
  prefixed.readPrefixedWholeNumbers();
  prefixed.whole("count", &count).atLeast(0);
  prefixed.refusalText([](const OptionRows::Row& row, const char* text, const std::string& reason) {
    return std::string(row.spec.name) + " [" + text + "] " + (reason.empty() ? "no number" : reason);
  });
  parseWords(prefixed, {"--count", "0x10"});
  EXPECT_EQ(count, 16);
  parseWords(prefixed, {"--count", "010"});
  EXPECT_EQ(count, 8);
  for (const auto& [text, message] : std::vector<std::pair<const char*, const char*>>{
           {"09", "count [09] no number"}, {"-1", "count [-1] not an integer >= 0"}}) {
    try {
      parseWords(prefixed, {"--count", text});
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// The inspector sees every parse's rows after their values are in, and may
// stop the caller there.
TEST(OptionRowsTest, TheInspectorSeesTheParsedRows) {
  std::int32_t count = 0;
  std::vector<std::string> names;
  OptionRows::setInspector([&](const OptionRows& rows) {
    for (const OptionRows::Row& row : rows.rows()) names.push_back(row.spec.name);
    EXPECT_EQ(count, 4);
    throw std::runtime_error("stop");
  });
  OptionRows rows("Algo");
  rows.whole("count", &count);
  rows.flag("switch", [] {});
  EXPECT_THROW(parseWords(rows, {"--count", "4"}), std::runtime_error);
  OptionRows::setInspector(nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"count", "switch"}));
  EXPECT_EQ(parseWords(rows, {"--count", "5", "x"}), 3);
}
