// StringMdbSetTest.cpp: name databases written in mode "w" and read back in mode
// "r", map growth, name files, and the report of LMDB failures.
#include "readdata/filter/StringMdbSet.h"

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/FileText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(StringMdbSetTest, WrittenNamesReadBack) {
  TempDir dir;
  const std::string path = dir.file("dups.db");
  {
    StringMdbSet set(path, "w");
    set.open();
    EXPECT_TRUE(set.insert("r1"));
    EXPECT_TRUE(set.insert("r2"));
    EXPECT_TRUE(set.insert("r1"));  // stays once
    EXPECT_TRUE(set.insertAll({"r3", "r2", "r4"}));
    EXPECT_FALSE(set.insert(""));  // no key: nothing stored
    EXPECT_FALSE(set.insert(std::string(600, 'n').c_str()));  // beyond the key limit
    EXPECT_EQ(set.size(), 4u);
    EXPECT_TRUE(set.contains("r3"));
  }
  StringMdbSet set(path, "r");
  set.open();
  EXPECT_EQ(set.size(), 4u);
  for (const char* n : {"r1", "r2", "r3", "r4"}) EXPECT_TRUE(set.contains(n)) << n;
  for (const char* n : {"r", "r5", ""}) EXPECT_FALSE(set.contains(n)) << n;
  EXPECT_FALSE(set.contains(nullptr));
  // A name the store could never hold is absent, not a failed lookup.
  EXPECT_FALSE(set.contains(std::string(600, 'n').c_str()));

  // Read-only sets answer several threads at once.
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) found += set.contains(i % 2 ? "r2" : "x");
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found.load(), 4 * 250);
}

TEST(StringMdbSetTest, FullMapDoublesAndKeepsEveryName) {
  TempDir dir;
  const std::string path = dir.file("grow.db");
  std::vector<std::string> names;
  for (int i = 0; i < 60000; ++i) names.push_back("read:" + std::to_string(i) + ":" + std::string(180, 'q'));
  {
    StringMdbSet set(path, "w");
    set.open();
    ASSERT_TRUE(set.insertAll(names));
    EXPECT_GE(set.mapSize(), 2 * StringMdbSet::kInitialMapSize);
    EXPECT_EQ(set.size(), names.size());
    EXPECT_TRUE(set.insert("one-more"));  // single inserts after growing
  }
  StringMdbSet set(path, "r");
  set.open();
  EXPECT_EQ(set.size(), names.size() + 1);
  EXPECT_TRUE(set.contains(names.front().c_str()));
  EXPECT_TRUE(set.contains(names.back().c_str()));
  EXPECT_TRUE(set.contains("one-more"));
}

TEST(StringMdbSetTest, LoadsNameFiles) {
  TempDir dir;
  writeFile(dir.file("names.txt"), "# skipped\n  padded  \n #kept\nplain\n");
  StringMdbSet set(dir.file("names.db"), "w");
  set.open();
  ASSERT_TRUE(set.load(dir.file("names.txt").c_str()));
  EXPECT_EQ(set.size(), 3u);
  for (const char* n : {"padded", "#kept", "plain"}) EXPECT_TRUE(set.contains(n)) << n;
  EXPECT_FALSE(set.contains("# skipped"));
  EXPECT_FALSE(set.load(dir.file("missing.txt").c_str()));
}

TEST(StringMdbSetTest, FailuresPrintTheCallAndThrow) {
  TempDir dir;
  StringMdbSet missing(dir.file("missing.db"), "r");
  testing::internal::CaptureStderr();
  try {
    missing.open();
    ADD_FAILURE() << "opened a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("mdb failed"), std::string::npos) << e.what();
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("StringMdbSet.cpp:", 0), 0u) << err;
  EXPECT_NE(err.find(": mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664): "
                     "No such file or directory\n"),
            std::string::npos)
      << err;

  // A file that is no database.
  writeFile(dir.file("text.db"), std::string(8192, 'x'));
  StringMdbSet notDb(dir.file("text.db"), "r");
  testing::internal::CaptureStderr();
  EXPECT_THROW(notDb.open(), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mdb_env_open"), std::string::npos);
}

// LMDB keeps no checksum: a damaged key shows only as a name no read can have
// or one out of the store's order. Opened for reading, the set reads every
// name once and refuses such a file naming the entry; the reads the damaged
// name listed went unmarked at exit 0.
TEST(StringMdbSetTest, DamagedNamesAreRefusedAtOpen) {
  TempDir dir;
  const std::string path = dir.file("dups.db");
  {
    std::vector<std::string> names;
    for (int i = 1000; i < 1100; ++i) names.push_back("read" + std::to_string(i));
    StringMdbSet set(path, "w");
    set.open();
    set.insertAll(names);
  }
  const std::string good = readFile(path);
  struct Case { const char* why; std::string from, to, message; };
  const Case cases[] = {
      {"a byte that is no printable character", "read1050", std::string("re") + '\x01' + "d1050",
       ": entry 51 of the name database is the name \"re\\x01d1050\", which holds a byte that is no printable "
       "character"},
      {"a name out of order", "read1050", "read1950",
       ": entry 52 of the name database is the name \"read1051\" out of order after \"read1950\""},
      // A byte lost shifts the page under LMDB's offsets: its reading crashed.
      {"a byte lost", "read1050", "rad1050", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string bytes = good;
    const std::size_t at = bytes.find(c.from);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, c.from.size(), c.to);
    const std::string bad = dir.file("bad.db");
    writeFile(bad, bytes);
    StringMdbSet set(bad, "r");
    try {
      set.open();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      if (!c.message.empty()) EXPECT_EQ(what, bad + c.message + ": the file is damaged");
      EXPECT_EQ(what.rfind(bad + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(": the file is damaged"), std::string::npos) << what;
    }
  }
  StringMdbSet set(path, "r");
  set.open();
  EXPECT_EQ(set.size(), 100u);
}
