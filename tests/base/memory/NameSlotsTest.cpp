// NameSlotsTest.cpp: positions of names through one flat table, and names kept in blocks.
#include "base/memory/NameSlots.h"
#include "base/memory/NameStore.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(NameSlotsTest, GrowsKeepsFirstOrReplacesAndFindsNothingElse) {
  std::vector<std::string> names;
  auto nameAt = [&names](std::int32_t k) -> const std::string& { return names[static_cast<std::size_t>(k)]; };
  NameSlots slots;
  EXPECT_EQ(slots.find("any", nameAt), -1);  // never reset: empty
  // Enough names to grow the table many times over.
  for (int i = 0; i < 5000; ++i) {
    names.push_back("scaffold_" + std::to_string(i));
    ASSERT_EQ(slots.enter(i, nameAt), i);
  }
  names.push_back("scaffold_17");  // a repeated name keeps its first position...
  EXPECT_EQ(slots.enter(5000, nameAt), 17);
  EXPECT_EQ(slots.find("scaffold_17", nameAt), 17);
  EXPECT_EQ(slots.enter(5000, nameAt, true), 5000);  // ...unless replaced
  EXPECT_EQ(slots.find("scaffold_17", nameAt), 5000);
  for (int i : {0, 1, 999, 4999}) EXPECT_EQ(slots.find("scaffold_" + std::to_string(i), nameAt), i);
  EXPECT_EQ(slots.find("scaffold_5000", nameAt), -1);
  EXPECT_EQ(slots.find("", nameAt), -1);

  slots.reserve(100000, nameAt);  // growing keeps every entry
  EXPECT_EQ(slots.find("scaffold_4321", nameAt), 4321);
  slots.reset(10);
  EXPECT_EQ(slots.find("scaffold_4321", nameAt), -1);
}

TEST(NameStoreTest, CopiesStayPutAndLongNamesFit) {
  NameStore store;
  std::vector<const char*> kept;
  std::vector<std::string> originals;
  for (int i = 0; i < 20000; ++i) {  // several blocks
    originals.push_back("contig_" + std::to_string(i));
    kept.push_back(store.keep(originals.back()));
  }
  const std::string longName(200000, 'x');  // longer than a block
  const char* keptLong = store.keep(longName);
  const char* afterLong = store.keep("after");
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_STREQ(kept[i], originals[i].c_str());
  EXPECT_EQ(std::string(keptLong), longName);
  EXPECT_STREQ(afterLong, "after");
  EXPECT_STREQ(store.keep(std::string_view("abcdef", 3)), "abc");  // ends at the view's end
}
