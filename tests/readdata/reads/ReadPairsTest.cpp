// ReadPairsTest.cpp: moving the reads of pairs out of read lists by name.
#include "readdata/reads/ReadPairs.h"

#include "readdata/reads/ClipTestUtil.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

using cliptest::makeRead;
using cliptest::PairFields;

namespace {

std::vector<std::string> tags(const std::list<Read*>& reads) {
  std::vector<std::string> out;
  for (Read* r : reads) out.push_back(std::string(r->name) + "@" + std::to_string(r->pos));
  return out;
}

}  // namespace

TEST(ReadPairsTest, ExtractPairsByNameAndMask) {
  auto a1 = makeRead("a", 100, "50M", "", {}, {0x1, 200, 0});
  auto b1 = makeRead("b", 110, "50M", "", {}, {0x1, 210, 0});
  auto single = makeRead("s", 120, "50M");  // not paired: never a candidate
  auto s2 = makeRead("s", 130, "50M");
  auto a2 = makeRead("a", 200, "50M", "", {}, {0x1, 100, 0});
  auto b2 = makeRead("b", 210, "50M", "", {}, {0x1 | 0x400, 110, 0});  // a duplicate
  auto a3 = makeRead("a", 300, "50M", "", {}, {0x1, 100, 0});          // a third read of "a"
  std::list<Read*> reads{a1.get(), b1.get(), single.get(), s2.get(), a2.get(), b2.get(), a3.get()};
  std::list<Read*> out{single.get()};
  extractPairs(reads, out, 0x400);
  EXPECT_EQ(tags(out), (std::vector<std::string>{"s@120", "a@100", "a@200"}));
  EXPECT_EQ(tags(reads), (std::vector<std::string>{"b@110", "s@120", "s@130", "b@210", "a@300"}));

  out.clear();
  extractPairs(reads, out, 0);  // without the mask b pairs; the third a stays alone
  EXPECT_EQ(tags(out), (std::vector<std::string>{"b@110", "b@210"}));
  EXPECT_EQ(tags(reads), (std::vector<std::string>{"s@120", "s@130", "a@300"}));
}

TEST(ReadPairsTest, ExtractOverlappingPairs) {
  // R2 starts after R1 ends and takes its place; R3 starts before R2 ends.
  auto r1 = makeRead("r", 100, "50M", "", {}, {0x1, 0, 0});
  auto r2 = makeRead("r", 200, "50M", "", {}, {0x1, 0, 0});
  auto r3 = makeRead("r", 120, "50M", "", {}, {0x1, 0, 0});
  auto other = makeRead("o", 130, "50M");
  std::list<Read*> reads{r1.get(), other.get(), r2.get(), r3.get()};
  std::list<Read*> out;
  extractOverlappingPairs(reads, out);
  EXPECT_EQ(tags(out), (std::vector<std::string>{"r@200", "r@120"}));
  EXPECT_EQ(tags(reads), (std::vector<std::string>{"r@100", "o@130"}));
}

TEST(ReadPairsTest, ExtractMateOverlapPairs) {
  // Candidates whatever their flags: a mate position before the read's end.
  auto m1 = makeRead("m", 100, "50M", "", {}, {0, 120, 0});
  auto far = makeRead("f", 110, "50M", "", {}, {0x1, 160, 0});  // mate at the read's end
  auto none = makeRead("f", 150, "50M", "", {}, {0x1, -1, 0});
  auto m2 = makeRead("m", 120, "50M", "", {}, {0, 100, 0});
  std::list<Read*> reads{m1.get(), far.get(), none.get(), m2.get()};
  std::list<Read*> out;
  extractMateOverlapPairs(reads, out);
  EXPECT_EQ(tags(out), (std::vector<std::string>{"m@100", "m@120"}));
  EXPECT_EQ(tags(reads), (std::vector<std::string>{"f@110", "f@150"}));
}
