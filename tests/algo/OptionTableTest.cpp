// OptionTableTest.cpp: option parsing through the table and the help layout.
#include "algo/OptionTable.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testutil/Argv.h"

// Prints the table's help into a string.
static std::string helpText(const OptionTable& table, const char* heading = nullptr) {
  // open_memstream allocates the buffer and sets both variables, but they are only sure to hold
  // the full text after a flush or fclose. So the stream is closed first, the text copied next,
  // and the buffer, which belongs to the caller, freed last.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  // The heading goes in as an argument to "%s", so a percent sign inside it prints as it stands:
  // the next test expects a literal "Options for %s:" back.
  if (heading)
    table.printHelp(out, "%s", heading);
  else
    table.printHelp(out, nullptr);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(OptionTableTest, HelpStartsAtColumn24) {
  // "      --" is 8 characters: a 15-letter name ends at column 23, a 16-letter
  // one reaches column 24 and pushes its help to the next line.
  const OptionSpec specs[] = {
      {"reference", 1, 'r', "Reference file"},
      {"abcdefghijklmno", 1, 0, "fits"},
      {"abcdefghijklmnop", 1, 0, "pushed"},
      {"secret", 0, 0, nullptr},
      {"two", 0, 'w', "first line\nsecond line"},
      {nullptr, 0, 0, nullptr},
  };
  // The row named secret has a null help text and so has no line in the expected help.
  OptionTable table;
  table.add(specs);
  std::string pad24(24, ' ');
  EXPECT_EQ(helpText(table, "Options for %s:\n"),
            "Options for %s:\n"
            "  -r, --reference       Reference file\n"
            "      --abcdefghijklmno fits\n"
            "      --abcdefghijklmnop\n" +
                pad24 + "pushed\n" +
                "  -w, --two             first line\n" + pad24 + "second line\n");
}

// Help text breaks between words so that no line passes column 80; a word
// wider than the room stays whole, and given line breaks still count.
TEST(OptionTableTest, HelpWrapsAt80Columns) {
  const std::string pad24(24, ' ');
  // 56 is the room beside the help column: 80 - 24. In the "several breaks" case the first line
  // ends after "for" at 53 characters, since a blank and "the" would make 57.
  const std::string fits56(56, 'a'), long60(60, 'b');
  struct Case {
    const char* what;
    std::string help, expected;
  };
  const std::vector<Case> cases = {
      {"exactly 80", fits56, fits56 + "\n"},
      {"one word over", fits56.substr(0, 52) + " sixth word", fits56.substr(0, 52) + "\n" + pad24 + "sixth word\n"},
      {"several breaks",
       "Name of a track whose sites count as known: dbsnp for the --dbsnp file, or the --name given to "
       "a --comp file, in any order",
       "Name of a track whose sites count as known: dbsnp for\n" + pad24 +
           "the --dbsnp file, or the --name given to a --comp file,\n" + pad24 + "in any order\n"},
      {"a word wider than the room", long60 + " tail", long60 + "\n" + pad24 + "tail\n"},
      {"given breaks kept", "short\n" + fits56 + " x", "short\n" + pad24 + fits56 + "\n" + pad24 + "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OptionTable table;
    table.add(OptionSpec{"known", 1, 'k', c.help.c_str()});
    // The literal prefix is 24 characters wide, so the first line of help starts in the same
    // column as the padded lines after it.
    EXPECT_EQ(helpText(table), "  -k, --known           " + c.expected);
  }
}

// A table with no rows prints nothing, not even its heading, while one with only hidden rows still
// prints the heading.
TEST(OptionTableTest, HiddenAndEmptyTables) {
  OptionTable empty;
  EXPECT_EQ(helpText(empty, "Options:\n"), "");
  OptionTable hidden;
  hidden.add(OptionSpec{"query_error_format", 0, 0, nullptr});
  EXPECT_EQ(helpText(hidden, "Options:\n"), "Options:\n");
}

// Runs the parser over `words` and returns what it reported, as "name=value".
static std::vector<std::string> parseAll(OptionTable& table, std::vector<std::string> words,
                                         int* firstPositional = nullptr) {
  std::vector<char*> argv = argvOf(words);
  std::vector<std::string> seen;
  // Keeps getopt_long from writing its own messages to stderr for words the tests get refused on
  // purpose; set back to 1 after the loop.
  opterr = 0;
  int index = -1;
  int c;
  while ((c = table.parse(static_cast<int>(words.size()), argv.data(), &index)) != -1) {
    if (c == '?') {
      seen.push_back("?");
      continue;
    }
    // index picks the row for short options too, so parse has to set it for them as well;
    // getopt_long by itself sets it only for long ones.
    std::string name = table.specs()[index].name;
    if (c != 0) {
      EXPECT_EQ(c, table.specs()[index].shortOption);
    }
    // optarg is null for an option without an argument, which gives an empty value, as in "skip=".
    seen.push_back(name + "=" + (optarg ? optarg : ""));
  }
  opterr = 1;
  if (firstPositional)
    *firstPositional = optind;
  return seen;
}

TEST(OptionTableTest, ParseShortLongHiddenAndUnknown) {
  const OptionSpec specs[] = {
      {"input", 1, 'i', "Input"},
      {"skip", 0, 0, "Skip"},
      {"passthru", 0, 0, nullptr},
      {nullptr, 0, 0, nullptr},
  };
  OptionTable table;
  table.add(specs);
  int positional = 0;
  auto seen = parseAll(table, {"prog", "-i", "a.bam", "--input=b.bam", "--passthru", "--nosuch",
                               "--skip", "rest"},
                       &positional);
  // The unknown word gives one "?" and the scan goes on to --skip; the hidden passthru parses like
  // the others.
  EXPECT_EQ(seen, (std::vector<std::string>{"input=a.bam", "input=b.bam", "passthru=", "?",
                                             "skip="}));
  // Seven words, prog included, come before "rest", so optind ends at its index.
  EXPECT_EQ(positional, 7);
  // A missing required argument is rejected too. A table scans from argv[1]
  // only after being built, so make it rebuild.
  table.invalidate();
  EXPECT_EQ(parseAll(table, {"prog", "--input"}), std::vector<std::string>{"?"});
}

TEST(OptionTableTest, AddingAfterParseRestartsTheScan) {
  OptionTable table;
  table.add(OptionSpec{"one", 0, 0, "One"});
  EXPECT_EQ(parseAll(table, {"prog", "--one"}), std::vector<std::string>{"one="});
  // The first parse has moved optind past --one, to 2. A scan going on from there would start at
  // "x" and miss -t, so add has to make the next parse start over.
  table.add(OptionSpec{"two", 1, 't', "Two"});
  EXPECT_EQ(parseAll(table, {"prog", "-t", "x", "--one"}),
            (std::vector<std::string>{"two=x", "one="}));
}

TEST(OptionTableTest, FromGetoptArray) {
  const struct option longOptions[] = {{"alpha", 1, nullptr, 'a'}, {nullptr, 0, nullptr, 0}};
  OptionTable table(longOptions);
  // The closing null entry of the getopt array does not become a row.
  ASSERT_EQ(table.specs().size(), 1u);
  EXPECT_EQ(table.specs()[0].shortOption, 'a');
  EXPECT_EQ(helpText(table, "Options:\n"), "Options:\n");  // hidden
  EXPECT_EQ(parseAll(table, {"prog", "-a", "1"}), std::vector<std::string>{"alpha=1"});
}
