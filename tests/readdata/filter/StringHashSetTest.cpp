// StringHashSetTest.cpp: the in-memory name set: duplicates, name files, and
// names too long for a block.
#include "readdata/filter/StringHashSet.h"

#include "readdata/stream/StreamTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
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
  std::string longLine(70000, 'x');
  writeFile(dir.file("names.txt"),
       "# a comment\n"
       "  spaced \t\n"
       "plain\n"
       " #hash\n"       // not a comment: the first byte is a blank
       "\n"             // the empty name
       + longLine + "\n"
       "last");         // no line feed at the end
  StringHashSet set;
  ASSERT_TRUE(set.load(dir.file("names.txt").c_str()));
  for (const char* n : {"spaced", "plain", "#hash", "", "last"}) EXPECT_TRUE(set.contains(n)) << n;
  EXPECT_FALSE(set.contains("# a comment"));
  EXPECT_FALSE(set.contains(" spaced"));
  // A line longer than 65535 bytes arrives in pieces, each a name.
  EXPECT_TRUE(set.contains(longLine.substr(0, 65535).c_str()));
  EXPECT_TRUE(set.contains(longLine.substr(65535).c_str()));
  EXPECT_EQ(set.size(), 7u);

  errno = 0;
  EXPECT_FALSE(set.load(dir.file("missing.txt").c_str()));
  EXPECT_EQ(errno, ENOENT);
}
