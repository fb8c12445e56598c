// ErrorFormatCatalogTest.cpp: message texts, the thread buffers, the numbered
// path, and the listing of formats registered across objects and libraries.
#include "base/errors/ErrorFormatCatalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testutil/ShellCommand.h"

namespace {

// Runs `print` into a temporary file and returns what it wrote.
template <class F>
std::string captured(F print) {
  // Returns exactly the bytes written: the file position after `print` gives the size, and the
  // rewind allows the stream to change from writing to reading.
  FILE* f = std::tmpfile();
  print(f);
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(ErrorFormatCatalogTest, MessagesReadErrorThenTheFormattedText) {
  EXPECT_STREQ(formatErrorMessage("%s: Missing bam input", "Dedup"),
               "Error: Dedup: Missing bam input");
  // "%%" becomes a single percent sign, while the "%d" inside the argument "50%d" must come out as
  // it is: arguments are not formatted a second time.
  EXPECT_STREQ(formatErrorMessage("%s: 100%% of %d, %s\n", "Cov", 7, "50%d"),
               "Error: Cov: 100% of 7, 50%d\n");
  // A lookup adds the prefix but formats nothing, so the "%s" stays in the text.
  EXPECT_STREQ(lookupErrorFormat("Invalid read filter string \"%s\"\n"),
               "Error: Invalid read filter string \"%s\"\n");
}

TEST(ErrorFormatCatalogTest, OneBufferPerThread) {
  const char* first = formatErrorMessage("first %d", 1);
  // The copy has to be taken before the next call, which overwrites the text `first` points to.
  std::string firstCopy = first;
  const char* second = formatErrorMessage("second %d", 2);
  EXPECT_EQ(firstCopy, "Error: first 1");
  EXPECT_STREQ(second, "Error: second 2");
  EXPECT_STRNE(first, "Error: first 1");  // same thread: overwritten, as documented

  std::string fromThread;
  std::thread t([&] {
    const char* mine = formatErrorMessage("thread %s", "A");
    formatErrorMessage("thread %s", "B");  // must not touch the main thread's text
    // Copied to a string while the thread still runs, since its buffer need not outlive it. `mine`
    // was returned for "A" but reads "thread B" after the second call.
    fromThread = mine;
  });
  t.join();
  EXPECT_EQ(fromThread, "Error: thread B");
  EXPECT_STREQ(second, "Error: second 2");
}

TEST(ErrorFormatCatalogTest, LongMessagesAreCutToTheBuffer) {
  std::string big(5000, 'x');
  std::string message = formatErrorMessage("%s", big.c_str());
  // The sizeof counts the terminating null, so it is 10 and the message is 4096 - 10 - 1 = 4085
  // characters long: "Error: " and 4078 of the x's.
  EXPECT_EQ(message.size(), 4096u - sizeof("Error: %s") - 1);
  EXPECT_EQ(message.substr(0, 10), "Error: xxx");
}

TEST(ErrorFormatCatalogTest, NumberedEntriesAndListing) {
  // The null pointer ends the list. The entry without a parenthesis appears nowhere in the listing
  // below, while "X)", which has a parenthesis but no number, is listed under -1.
  const char* numbered[] = {"E12) Bad value %d\n", "no parenthesis", "E3) Missing %s\n",
                            "X) Odd entry\n", nullptr};
  const char* registered[] = {"Bad value %d\n", "zeta %s\n", "Alpha\n", "ALPHA\n", "ALPHA\n",
                              "beta\n"};
  ErrorFormatCatalog catalog(numbered, std::begin(registered), std::end(registered));

  // catalog.format takes a va_list, so this wrapper builds one from plain arguments and copies the
  // result into a string.
  auto format = [&](const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = catalog.format(fmt, ap);
    va_end(ap);
    return s;
  };
  // A format is matched by its text after the ") ", and the numbered entry's own "E12) " then
  // takes the place of "Error: ".
  EXPECT_EQ(format("Bad value %d\n", 5), "E12) Bad value 5\n");
  EXPECT_EQ(format("beta\n"), "Error: beta\n");
  // This text is in the numbered list only; it is found without being registered.
  EXPECT_STREQ(catalog.lookup("Missing %s\n"), "E3) Missing %s\n");
  EXPECT_STREQ(catalog.lookup("zeta %s\n"), "Error: zeta %s\n");

  // Numbered groups in ascending order, then the unnumbered texts in
  // case-insensitive order; of "Alpha"/"ALPHA" the one registered twice stays.
  std::string suggestions;
  // print writes to two streams at once, so the captures are nested: the inner one keeps the
  // suggestions, the outer one returns the listing.
  std::string listing = captured([&](FILE* out) {
    suggestions = captured([&](FILE* near) { catalog.print(out, near, 1); });
  });
  EXPECT_EQ(listing,
            "3\tMissing %s\n"
            "12\tBad value %d\n"
            "-1\tALPHA\n"
            "-1\tbeta\n"
            "-1\tOdd entry\n"
            "-1\tzeta %s\n");
  EXPECT_EQ(occurrences(suggestions, "???\t"), 4u);  // one per unnumbered text
}

TEST(ErrorFormatCatalogTest, SuggestsTheClosestNumberedFormats) {
  // Against "abcx", "abcd" differs in one character, "abyy" in two and "zzzz" in all four. The
  // list runs from furthest to closest, so suggestions left in list order would fail.
  const char* numbered[] = {"1) zzzz\n", "2) abyy\n", "3) abcd\n", nullptr};
  const char* registered[] = {"abcx\n"};
  ErrorFormatCatalog catalog(numbered, std::begin(registered), std::end(registered));
  auto suggestions = [&](long top) {
    // The listing itself goes to a file that is thrown away; only the suggestions are checked.
    FILE* sink = std::tmpfile();
    std::string s = captured([&](FILE* near) { catalog.print(sink, near, top); });
    std::fclose(sink);
    return s;
  };
  EXPECT_EQ(suggestions(1), "???\tabcd\n");
  EXPECT_EQ(suggestions(2), "???\tabcd\n???\tabyy\n");
  // Asking for more suggestions than there are numbered entries gives all three, and asking for 0
  // gives none.
  EXPECT_EQ(suggestions(5), "???\tabcd\n???\tabyy\n???\tzzzz\n");
  EXPECT_EQ(suggestions(0), "");
}

TEST(ErrorFormatCatalogTest, ProgramListsEachRegisteredFormatOnce) {
  // Registered at two call sites of this file.
  formatErrorMessage("%s: Missing reference", "A");
  formatErrorMessage("%s: Missing reference", "B");
  std::string listing = captured([](FILE* out) { printErrorFormats(out); });
  EXPECT_EQ(occurrences(listing, "-1\t%s: Missing reference"), 1u);
  // This format and the next are used in other tests of this file. They are expected even when
  // this test runs alone, as registration does not wait for a call to run.
  EXPECT_EQ(occurrences(listing, "-1\tInvalid read filter string \"%s\"\n"), 1u);
  EXPECT_EQ(occurrences(listing, "-1\tthread %s"), 1u);
}

TEST(ErrorFormatCatalogTest, FormatsOfStaticLibraryObjectsSurviveTheLink) {
  CommandResult probe = runCommand("match_error_format_top=3 " ERRFMT_PROBE " 2>&1");
  const std::string& out = probe.out;
  ASSERT_EQ(probe.status, 0) << out;
  EXPECT_EQ(occurrences(out, "Error: Probe: used format x\n"), 1u) << out;
  EXPECT_EQ(occurrences(out, "-1\tProbe: used format %s\n"), 1u) << out;
  // Nothing calls the function that holds this format, yet the format must be listed because its
  // object is linked.
  EXPECT_EQ(occurrences(out, "-1\tProbe: format of an unused function %d\n"), 1u) << out;
  EXPECT_EQ(occurrences(out, "-1\t%s: Probe main format"), 1u) << out;
  // Nothing refers to this format's object in the static library, so the linker does not take it
  // in.
  EXPECT_EQ(occurrences(out, "Probe: never linked"), 0u) << out;
  EXPECT_EQ(occurrences(out, "???"), 0u) << out;  // no numbered entries to suggest
}
