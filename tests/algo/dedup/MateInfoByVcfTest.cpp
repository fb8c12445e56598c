// MateInfoByVcfTest.cpp: the score-info lookup: keys by start, name and end
// bit, the first of equal records winning (also across pool jobs and
// files), names with ";", empty or longer than a name block, and damaged
// lines.
#include "algo/dedup/MateInfoByVcf.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text/FieldParse.h"
#include "readdata/reads/Read.h"
#include "testutil/RunningPool.h"

namespace {

// Score info events made from data lines, split in place as VCFCache does.
class Events {
 public:
  void add(const std::string& line) {
    texts_.emplace_back(line.begin(), line.end());
    texts_.back().push_back('\0');
    VCFCache::Event& e = events_.emplace_back();
    ASSERT_EQ(VCFCache::Event::parse(&e, texts_.back().data()), 0) << line;
  }
  // A line filed at POS with this INFO text.
  void info(int pos, const std::string& text) { add("chr1\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" + text); }
  std::vector<const VCFCache::Event*> list() const {
    std::vector<const VCFCache::Event*> out;
    for (const VCFCache::Event& e : events_) out.push_back(&e);
    return out;
  }

 private:
  std::deque<std::vector<char>> texts_;
  std::deque<VCFCache::Event> events_;
};

const ScoreInfo* find(const MateInfoByVcf& table, const char* name, std::uint32_t pos, std::uint16_t flag) {
  Read read;
  read.name = name;
  read.pos = pos;
  read.flag = flag;
  return table.lookup(read);
}

}  // namespace

TEST(MateInfoByVcfTest, EmptyLoadFindsNothing) {
  MateInfoByVcf table;
  table.load({}, nullptr);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(find(table, "r1", 99, 0x40), nullptr);
}

// A record describes a read that is not first of pair (0x40 clear) exactly
// when the read that looks it up is.
TEST(MateInfoByVcfTest, KeysByStartNameAndEndBit) {
  Events events;
  events.info(100, "-7;140;300;163;12;r1");  // 163: 0x40 clear
  events.info(100, "5;6;7;99;8;r1");         // 99: first of pair, the other end
  events.info(200, "1;2;3;4;5;");            // an empty name
  events.info(300, "1;2;3;64;5;a;b;");       // the name is "a;b;"
  events.info(400, ";;;;;e");                // empty fields read as 0
  MateInfoByVcf table;
  table.load(events.list(), nullptr);
  EXPECT_EQ(table.size(), 5u);

  const ScoreInfo* r1 = find(table, "r1", 99, 0x40 | 0x1);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->fivePrimePos, -7);
  EXPECT_EQ(r1->alignEnd, 140);
  EXPECT_EQ(r1->score, 300);
  EXPECT_EQ(r1->flags, 163);
  EXPECT_EQ(r1->readIndex, 12);
  const ScoreInfo* other = find(table, "r1", 99, 0x80 | 0x1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->fivePrimePos, 5);

  struct Miss { const char* name; std::uint32_t pos; std::uint16_t flag; };
  const Miss misses[] = {{"r1", 100, 0x40}, {"r1", 98, 0x40}, {"r2", 99, 0x40}, {"r", 99, 0x40}, {"r1x", 99, 0x40}};
  for (const Miss& m : misses) EXPECT_EQ(find(table, m.name, m.pos, m.flag), nullptr) << m.name << " " << m.pos;

  ASSERT_NE(find(table, "", 199, 0x40), nullptr);
  EXPECT_EQ(find(table, "", 199, 0x40)->readIndex, 5);
  EXPECT_EQ(find(table, "", 199, 0), nullptr);
  ASSERT_NE(find(table, "a;b;", 299, 0x80), nullptr);
  EXPECT_EQ(find(table, "a;b;", 299, 0x40), nullptr);
  const ScoreInfo* e = find(table, "e", 399, 0x40);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->fivePrimePos, 0);
  EXPECT_EQ(e->readIndex, 0);
}

// Events come file by file in command-line order: of one key the first wins.
TEST(MateInfoByVcfTest, FirstRecordOfAKeyWins) {
  Events events;
  events.info(100, "1;2;3;128;4;r");
  events.info(50, "9;9;9;128;9;s");
  events.info(100, "5;6;7;128;8;r");  // the same record from a second file
  MateInfoByVcf table;
  table.load(events.list(), nullptr);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(find(table, "r", 99, 0x40)->fivePrimePos, 1);
}

TEST(MateInfoByVcfTest, DamagedLinesFailTheLoad) {
  struct Case {
    const char* info;
    const char* why;  // after the record's place and text
  };
  const Case cases[] = {
      {"1;2;3", "the score \"3\" ends the INFO text, where five \";\"-ended numbers and the read name stand"},
      {"1;2;3;4;5", "the read index \"5\" ends the INFO text, where five \";\"-ended numbers and the read name stand"},
      {"1;2;x;4;5;r", "the score \"x\" is not a whole number"},
      {"1;2;3;4;5 ;r", "the read index \"5 \" is not a whole number"},
      {"2147483648;2;3;4;5;r", "the 5' position 2147483648 is out of range (from -2147483648 to 2147483647)"},
      {"--1;2;3;4;5;r", "the 5' position \"--1\" is not a whole number"},
      {"1;-;3;4;5;r", "the alignment end \"-\" is not a whole number"},
      {"1;2;-3;4;5;r", "the score -3 is out of range (from 0 to 2147483647)"},
      {"1;2;3;16777216;5;r", "the flags 16777216 is out of range (from 0 to 16777215)"},
      {"1;-2;3;4;5;r", "the alignment end -2 is out of range (from 0 to 2147483647)"},
      {"1;2;3;4;-5;r", "the read index -5 is out of range (from 0 to 2147483647)"},
      {"1;2;3;0x40;5;r", "the flags \"0x40\" is not a whole number"},
      {"1;2;3;4;5;r\x01", "the read name \"r\\x01\" holds a control byte"},
  };
  const std::string file = "scores.vcf.gz";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    Events events;
    events.info(100, "1;2;3;4;5;good");
    events.info(200, c.info);
    MateInfoByVcf table;
    try {
      table.load(events.list(), nullptr, {{2, &file}});
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Dedup: score info fie is in incorrect format or corrupted: scores.vcf.gz: the "
                                       "record at chr1:200 (INFO " + quotedField(c.info) + "): " + c.why);
    }
  }
  // Lines of another layout: two run together, a "*" column damaged.
  const Case layouts[] = {
      {"chr1\t200\t*\t*\t*\t*\t*\t1;2;3;4;5;r1chr1\t300\t*\t*\t*\t*\t*\t1;2;3;4;5;r2",
       "columns follow INFO, where a score record has eight"},
      {"chr1\t200\t*\t*\t*\t*\tPASS\t1;2;3;4;5;r",
       "the columns between POS and INFO are not \"*\" each, as a score record has them"},
  };
  for (const Case& c : layouts) {
    SCOPED_TRACE(c.info);
    Events events;
    events.add(c.info);
    MateInfoByVcf table;
    try {
      table.load(events.list(), nullptr);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  Events limits;
  limits.info(100, "-2147483648;2147483647;0;0;-0;r");
  MateInfoByVcf table;
  table.load(limits.list(), nullptr);
  EXPECT_EQ(find(table, "r", 99, 0x40)->fivePrimePos, -2147483648);
  EXPECT_EQ(find(table, "r", 99, 0x40)->alignEnd, 2147483647);
}

// Past 20000 events the parse runs in several pool jobs; the order of the
// events still decides which record of a key wins, and a damaged line in a
// later job fails the load.
TEST(MateInfoByVcfTest, JobsOnThePoolKeepEventOrder) {
  RunningPool pool(3);
  for (int threads : {0, 1}) {
    SCOPED_TRACE(threads ? "pool" : "inline");
    Events events;
    for (std::size_t i = 0; i < MateInfoByVcf::kEventsPerJob; ++i)
      events.info(static_cast<int>(1000 + i / 4), "1;2;3;128;" + std::to_string(i) + ";n" + std::to_string(i % 4));
    events.info(1000, "7;7;7;128;7;n0");  // event 20001, in the second job: a key seen first in the first
    MateInfoByVcf table;
    table.load(events.list(), threads ? pool.get() : nullptr);
    EXPECT_EQ(table.size(), MateInfoByVcf::kEventsPerJob);
    EXPECT_EQ(find(table, "n0", 999, 0x40)->readIndex, 0);
    EXPECT_EQ(find(table, "n3", 1000 + 4999 - 1, 0x40)->readIndex, 19999);

    events.info(5000, "1;2;3");
    EXPECT_THROW(table.load(events.list(), threads ? pool.get() : nullptr), std::runtime_error);
  }
}

// A name that does not fit a name block gets a block of its own.
TEST(MateInfoByVcfTest, NameLongerThanANameBlock) {
  const std::string name(3 << 20, 'q');
  Events events;
  events.info(100, "1;2;3;128;4;short");
  events.info(100, "1;2;3;128;5;" + name);
  events.info(100, "1;2;3;128;6;after");
  MateInfoByVcf table;
  table.load(events.list(), nullptr);
  ASSERT_NE(find(table, name.c_str(), 99, 0x40), nullptr);
  EXPECT_EQ(find(table, name.c_str(), 99, 0x40)->readIndex, 5);
  EXPECT_EQ(find(table, "short", 99, 0x40)->readIndex, 4);
  EXPECT_EQ(find(table, "after", 99, 0x40)->readIndex, 6);
}
