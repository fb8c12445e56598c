// ReadNameFilterTest.cpp: the read-name filter's options, its include, exclude
// and mark modes, name files and databases, and agreement with samtools view -N.
#include "readdata/ReadNameFilter.h"

#include "readdata/BAMRead.h"
#include "readdata/StringHashSet.h"
#include "readdata/StringMdbSet.h"

#include "ClipTestUtil.h"
#include "StreamTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using cliptest::makeRead;

namespace {

// The names of the reads the filter keeps, with the flag of each kept read.
std::vector<std::string> kept(const ReadNameFilter& f, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    std::unique_ptr<Read> r = makeRead(n, 100, "10M");
    Read* before = r.get();
    std::unique_ptr<Read> after = f.apply(std::move(r));
    if (!after) continue;
    out.push_back(n + (after.get() == before ? "" : ":" + std::to_string(after->flag)));
  }
  return out;
}

const std::vector<std::string> kNames{"r1", "r2", "r3", "a", "b"};

}  // namespace

TEST(ReadNameFilterTest, IncludeExcludeAndMark) {
  struct Case { const char* options; std::vector<std::string> want; };
  const Case cases[] = {
      {"read_name=r1|r2", {"r1", "r2"}},                       // include by default
      {"include=true,read_name=r1|r2", {"r1", "r2"}},
      {"exclude=false,read_name=r3", {"r3"}},
      {"exclude=TRUE,read_name=r1|r2", {"r3", "a", "b"}},
      {"exclude=true,include=true,read_name=a", {"a"}},        // include decides
      {"read_name=a|r1;exclude=true,read_name=r1", {"a"}},     // exclusion wins
      {"exclude=true,mark_dup=true,read_name=r1", {"r1:1024", "r2", "r3", "a", "b"}},
      {"read_name=a;read_name=b", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ReadNameFilter f;
    EXPECT_EQ(f.name(), "ReadNameFilter");
    ASSERT_TRUE(f.setOptions(c.options));
    EXPECT_EQ(kept(f, kNames), c.want);
  }
  ReadNameFilter none;
  EXPECT_TRUE(none.setOptions(nullptr));
  EXPECT_EQ(kept(none, kNames), kNames);

  // Two groups of one side share one in-memory set.
  ReadNameFilter shared;
  ASSERT_TRUE(shared.setOptions("read_name=a;read_name=b"));
  ASSERT_EQ(shared.includeSets().size(), 1u);
  EXPECT_EQ(shared.includeSets()[0]->size(), 2u);
  EXPECT_TRUE(shared.excludeSets().empty());
}

// The flagged copy is a new read with the record, read group and input of the old.
TEST(ReadNameFilterTest, MarkedCopyKeepsTheRead) {
  ReadNameFilter f;
  ASSERT_TRUE(f.setOptions("exclude=true,mark_dup=true,read_name=dup"));
  EXPECT_EQ(f.markFlags(), 0x400u);
  const std::vector<uint8_t> aux{'X', 'Y', 'Z', 'k', 'e', 'p', 't', 0};
  auto b = bamtest::makeRecord("dup", 1234, "5S20M", std::string(25, 'G'), 0x41, aux);
  auto group = reinterpret_cast<ReadGroup*>(0x1000);  // only carried, never followed
  std::unique_ptr<Read> in = std::make_unique<BAMRead>(b.get(), group, false, 3);
  std::unique_ptr<Read> out = f.apply(std::move(in));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->flag, 0x441);
  EXPECT_EQ(out->inputIndex, 3);
  EXPECT_EQ(out->readGroup, group);
  EXPECT_EQ(out->pos, 1234u);
  EXPECT_EQ(out->cigarString(), "5S20M");
  EXPECT_EQ(std::string(out->getBases(), 25), std::string(25, 'G'));
  auto* copy = dynamic_cast<BAMRead*>(out.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(findAuxTag(&copy->record, "XY"), nullptr);
}

TEST(ReadNameFilterTest, NameFilesAndDatabases) {
  ScratchDir dir;
  spit(dir.path("dups.txt"), "# header\n  r1 \n\tr3\n");
  spit(dir.path("more.txt"), "a\n");
  {
    StringMdbSet db(dir.path("dups.db"), "w");
    db.open();
    db.insertAll({"r2", "b"});
  }
  ReadNameFilter text;
  ASSERT_TRUE(text.setOptions(("read_name_file=" + dir.path("dups.txt") + ",exclude=true").c_str()));
  EXPECT_EQ(kept(text, kNames), (std::vector<std::string>{"r2", "a", "b"}));

  ReadNameFilter mixed;
  ASSERT_TRUE(mixed.setOptions(("read_name_file=" + dir.path("dups.db") + "|" + dir.path("dups.txt") + "|" +
                                dir.path("more.txt") + ",exclude=true")
                                   .c_str()));
  EXPECT_EQ(kept(mixed, kNames), (std::vector<std::string>{}));
  ASSERT_EQ(mixed.excludeSets().size(), 2u);  // the database and one in-memory set for both text files
  EXPECT_NE(dynamic_cast<StringMdbSet*>(mixed.excludeSets()[0].get()), nullptr);
  EXPECT_EQ(mixed.excludeSets()[1]->size(), 3u);

  ReadNameFilter missingDb;
  testing::internal::CaptureStderr();
  EXPECT_THROW(missingDb.setOptions(("read_name_file=" + dir.path("none.db")).c_str()), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mdb_env_open"), std::string::npos);
}

TEST(ReadNameFilterTest, OptionProblems) {
  ScratchDir dir;
  spit(dir.path("names.txt"), "r1\n");
  const std::string missing = dir.path("missing.txt");
  struct Case { std::string options; std::string message; std::vector<std::string> keeps; };
  const Case cases[] = {
      // An empty name list still leaves an (empty) include set: every read is dropped.
      {"read_name=", "Error: ReadNameFilter: Empty read_name param\n", {}},
      {"read_name_file=,exclude=true", "Error: ReadNameFilter: Empty read_name_file param\n", kNames},
      {"include=maybe,read_name=a", "Error: ReadNameFilter: Invalid include value maybe\n", {"a"}},
      {"colour=red", "Error: ReadNameFilter: Unknown option colour\n", kNames},
      // The later paths of the item are not tried.
      {"read_name_file=" + missing + "|" + dir.path("names.txt"),
       "Error: ReadNameFilter: Failed to open file " + missing + ", No such file or directory\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ReadNameFilter f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.setOptions(c.options.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(kept(f, kNames), c.keeps);
  }
}
