// ReadNameFilterTest.cpp: the read-name filter's options, its include, exclude
// and mark modes, name files and databases, and agreement with samtools view -N.
#include "readdata/filter/ReadNameFilter.h"

#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/filter/StringHashSet.h"
#include "readdata/filter/StringMdbSet.h"

#include "readdata/reads/ClipTestUtil.h"
#include "readdata/stream/StreamTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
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
  TempDir dir;
  writeFile(dir.file("dups.txt"), "# header\n  r1 \n\tr3\n");
  writeFile(dir.file("more.txt"), "a\n");
  {
    StringMdbSet db(dir.file("dups.db"), "w");
    db.open();
    db.insertAll({"r2", "b"});
  }
  ReadNameFilter text;
  ASSERT_TRUE(text.setOptions(("read_name_file=" + dir.file("dups.txt") + ",exclude=true").c_str()));
  EXPECT_EQ(kept(text, kNames), (std::vector<std::string>{"r2", "a", "b"}));

  ReadNameFilter mixed;
  ASSERT_TRUE(mixed.setOptions(("read_name_file=" + dir.file("dups.db") + "|" + dir.file("dups.txt") + "|" +
                                dir.file("more.txt") + ",exclude=true")
                                   .c_str()));
  EXPECT_EQ(kept(mixed, kNames), (std::vector<std::string>{}));
  ASSERT_EQ(mixed.excludeSets().size(), 2u);  // the database and one in-memory set for both text files
  EXPECT_NE(dynamic_cast<StringMdbSet*>(mixed.excludeSets()[0].get()), nullptr);
  EXPECT_EQ(mixed.excludeSets()[1]->size(), 3u);

  ReadNameFilter missingDb;
  testing::internal::CaptureStderr();
  EXPECT_THROW(missingDb.setOptions(("read_name_file=" + dir.file("none.db")).c_str()), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mdb_env_open"), std::string::npos);
}

TEST(ReadNameFilterTest, OptionProblems) {
  TempDir dir;
  writeFile(dir.file("names.txt"), "r1\n");
  const std::string missing = dir.file("missing.txt");
  struct Case { std::string options; std::string message; std::vector<std::string> keeps; };
  const Case cases[] = {
      // An empty name list still leaves an (empty) include set: every read is dropped.
      {"read_name=", "Error: ReadNameFilter: Empty read_name param\n", {}},
      {"read_name_file=,exclude=true", "Error: ReadNameFilter: Empty read_name_file param\n", kNames},
      {"include=maybe,read_name=a", "Error: ReadNameFilter: Invalid include value maybe\n", {"a"}},
      {"colour=red", "Error: ReadNameFilter: Unknown option colour\n", kNames},
      // The later paths of the item are not tried.
      {"read_name_file=" + missing + "|" + dir.file("names.txt"),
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

namespace {

// "name flag pos" of every record the filter keeps, in file order.
std::vector<std::string> filterFile(const std::string& bam, const ReadNameFilter& f) {
  std::unique_ptr<BAMHandle> in = BAMHandle::open(bam, nullptr, false);
  in->readHeader();
  std::vector<std::string> out;
  bam1_t* b = nullptr;
  while (in->readRecord(b) > 0) {
    std::unique_ptr<Read> r = f.apply(std::make_unique<BAMRead>(b, nullptr, false, 0));
    if (r) out.push_back(std::string(r->name) + " " + std::to_string(r->flag) + " " + std::to_string(r->pos));
  }
  freeBamRecord(b);
  return out;
}

// The same from SAM text (POS made 0-based, as a Locus), with `addFlags` on every record.
std::vector<std::string> samRecords(const std::string& sam, int addFlags = 0) {
  std::vector<std::string> out;
  std::ifstream in(sam);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, contig;
    int flag;
    long pos;
    f >> name >> flag >> contig >> pos;
    out.push_back(name + " " + std::to_string(flag | addFlags) + " " + std::to_string(static_cast<Locus>(pos - 1)));
  }
  return out;
}

}  // namespace

// The reads kept and dropped by a name list are those samtools view -N selects and
// leaves, on a real BAM, whether the list is a text file or a name database.
TEST(ReadNameFilterTest, AgreesWithSamtoolsOnARealBam) {
  TempDir dir;
  const std::string bam = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/short.bam";
  const std::string names = dir.file("names.txt"), kept = dir.file("kept.sam"), rest = dir.file("rest.sam");
  // Every fifth name, unplaced pairs among them.
  ASSERT_EQ(shell("samtools view " + bam + " | cut -f1 | sort -u | awk 'NR%5==0' > " + names), 0);
  ASSERT_EQ(shell("samtools view -N " + names + " -U " + rest + " -o " + kept + " " + bam), 0);
  const std::vector<std::string> selected = samRecords(kept), left = samRecords(rest);
  ASSERT_GT(selected.size(), 500u);
  ASSERT_GT(left.size(), 2000u);
  {
    StringMdbSet db(dir.file("names.db"), "w");
    db.open();
    ASSERT_TRUE(db.load(names.c_str()));
  }
  for (const std::string& file : {names, dir.file("names.db")}) {
    SCOPED_TRACE(file);
    ReadNameFilter include, exclude;
    ASSERT_TRUE(include.setOptions(("read_name_file=" + file).c_str()));
    ASSERT_TRUE(exclude.setOptions(("read_name_file=" + file + ",exclude=true").c_str()));
    EXPECT_EQ(filterFile(bam, include), selected);
    EXPECT_EQ(filterFile(bam, exclude), left);
  }
  // Marking keeps every read and flags exactly the selected ones as duplicates.
  ReadNameFilter mark;
  ASSERT_TRUE(mark.setOptions(("read_name_file=" + names + ",exclude=true,mark_dup=true").c_str()));
  std::multiset<std::string> want(left.begin(), left.end());
  for (const std::string& s : samRecords(kept, 0x400)) want.insert(s);
  std::vector<std::string> got = filterFile(bam, mark);
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), want);
}
