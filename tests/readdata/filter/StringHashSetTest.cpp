// StringHashSetTest.cpp: the in-memory name set: duplicates, name files, and
// names too long for a block.
#include "readdata/filter/StringHashSet.h"

#include "readdata/stream/StreamTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

TEST(StringHashSetTest, InsertCountsEachNameOnce) {
  StringHashSet set;
  EXPECT_FALSE(set.contains("r1"));
  EXPECT_TRUE(set.insert("r1"));
  EXPECT_TRUE(set.insert("r2"));
  EXPECT_TRUE(set.insert("r1"));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains("r1"));
  EXPECT_TRUE(set.contains("r2"));
  EXPECT_FALSE(set.contains("r"));
  EXPECT_FALSE(set.contains("r12"));
  // Many names span several blocks and all stay findable.
  for (int i = 0; i < 60000; ++i) set.insert(("read_with_a_long_enough_name_" + std::to_string(i)).c_str());
  EXPECT_EQ(set.size(), 60002u);
  EXPECT_TRUE(set.contains("read_with_a_long_enough_name_0"));
  EXPECT_TRUE(set.contains("read_with_a_long_enough_name_59999"));
}

// A name of L characters needs L + 1 bytes: one of 1 MiB - 1 fills a fresh block
// exactly; longer ones get a block of their own instead of overrunning one.
TEST(StringHashSetTest, NamesTooLongForABlock) {
  StringHashSet set;
  set.insert("before");
  const std::string fits(StringHashSet::kBlockSize - 1, 'f');
  const std::string huge(3 * StringHashSet::kBlockSize, 'h');
  const std::string edge(StringHashSet::kBlockSize, 'e');
  set.insert(fits.c_str());
  set.insert(huge.c_str());
  set.insert("between");
  set.insert(edge.c_str());
  set.insert(huge.c_str());
  set.insert("after");
  EXPECT_EQ(set.size(), 6u);
  for (const std::string* s : {&fits, &huge, &edge}) EXPECT_TRUE(set.contains(s->c_str())) << s->size();
  for (const char* s : {"before", "between", "after"}) EXPECT_TRUE(set.contains(s)) << s;
  EXPECT_FALSE(set.contains(std::string(StringHashSet::kBlockSize, 'h').c_str()));
}

TEST(StringHashSetTest, LoadsNameFiles) {
  TempDir dir;
  const std::string longest(254, 'x');
  writeFile(dir.file("names.txt"),
       "# a comment\n"
       "  spaced \t\n"
       "plain\n"
       " #hash\n"       // not a comment: the first byte is a blank
       "\n"             // the empty name
       "in side\r\n"   // a blank inside, a CR at the end
       + longest + "\n"
       "last");         // no line feed at the end
  StringHashSet set;
  ASSERT_TRUE(set.load(dir.file("names.txt").c_str()));
  for (const char* n : {"spaced", "plain", "#hash", "", "in side", longest.c_str(), "last"})
    EXPECT_TRUE(set.contains(n)) << n;
  EXPECT_FALSE(set.contains("# a comment"));
  EXPECT_FALSE(set.contains(" spaced"));
  EXPECT_EQ(set.size(), 7u);

  errno = 0;
  EXPECT_FALSE(set.load(dir.file("missing.txt").c_str()));
  EXPECT_EQ(errno, ENOENT);
}

// A name no read can have is refused naming the file, the line and the value:
// a NUL cut the name short (so that another read matched), a longer line came
// in pieces, each a name, and a read error ended the list early, at exit 0.
TEST(StringHashSetTest, DamagedNameFilesAreRefused) {
  TempDir dir;
  struct Case { const char* why; std::string text; std::string message; };
  const Case cases[] = {
      {"a NUL inside a name", std::string("r1\nr2\0tail\n", 11), "line 2: the name \"r2\\x00tail\" holds a byte"},
      {"a control byte inside a name", "r1\nr\x01" "2\n", "line 2: the name \"r\\x012\" holds a byte"},
      {"a tab inside a name", "r1\tr2\n", "line 1: the name \"r1\\x09r2\" holds a byte"},
      {"a byte past ASCII", "r1\nr\xc3\xa9\n", "line 2: the name \"r\\xc3\\xa9\" holds a byte"},
      {"a name longer than a read name", "r1\n" + std::string(255, 'x') + "\n",
       "line 2: a name of 255 characters, longer than the 254 a read name can have"},
      {"a line longer than the reading buffer", std::string(70000, 'x') + "r1\n",
       "line 1: a name of more than 65536 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile(dir.file("names.txt"), c.text);
    StringHashSet set;
    try {
      set.load(dir.file("names.txt").c_str());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(dir.file("names.txt") + " line ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A file that opens but fails to read (its first page is no memory).
  StringHashSet set;
  try {
    set.load("/proc/self/mem");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("/proc/self/mem: read failed after line 0: ", 0), 0u) << e.what();
  }
}
