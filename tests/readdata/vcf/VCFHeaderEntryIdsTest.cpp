// VCFHeaderEntryIdsTest.cpp: adding and merging entries by id over many
// contig lines, also after members that reorder or remove entries (the
// header keeps where each id stands).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfTestUtil.h"

namespace {

std::vector<std::string> ids(const VCFHeader& h, const char* section) {
  std::vector<std::string> out;
  const auto it = h.sections().find(section);
  if (it != h.sections().end())
    for (const VCFHeaderEntry& e : it->second) out.push_back(e.id);
  return out;
}

const std::string kColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

std::string lengthOf(VCFHeader& h, const std::string& id) {
  int index = 0;
  const VCFHeaderEntry* e = h.findEntry("contig", id.c_str(), index);
  return e && !e->attrs.empty() ? e->attrs[0] : "";
}

void addContig(VCFHeader& h, const std::string& id, const char* length) {
  h.addEntry("contig", id.c_str(), "length", length, nullptr);
}

}  // namespace

// 50,000 contig lines keep their order; adding an id again replaces its
// first entry where it stands.
TEST(VCFHeaderEntryIdsTest, ManyContigsKeepTheirOrderAndAReAddedIdStaysInPlace) {
  VCFHeader h;
  std::vector<std::string> want;
  for (int i = 0; i < 50000; ++i) {
    want.push_back("s" + std::to_string(i));
    addContig(h, want.back(), "10");
  }
  addContig(h, "s25000", "99");
  addContig(h, "s0", "7");
  EXPECT_EQ(ids(h, "contig"), want);
  EXPECT_EQ(lengthOf(h, "s25000"), "length=99");
  EXPECT_EQ(lengthOf(h, "s0"), "length=7");
  EXPECT_EQ(lengthOf(h, "s49999"), "length=10");
}

// Each row removes or reorders the contig entries through a member, and
// then adds an id: the id that is there is replaced (its first entry), one
// that is gone is appended.
TEST(VCFHeaderEntryIdsTest, AddingAfterTheEntriesChangedFindsWhatIsThere) {
  struct Case {
    const char* what;
    void (*change)(VCFHeader&);
    const char* id;                  // added with length 5 afterwards
    std::vector<std::string> after;  // the contig ids then
    int replaced;                    // the position that got length 5
  };
  const std::vector<Case> cases = {
      {"one id removed", [](VCFHeader& h) { h.removeEntry("contig", "b"); }, "b", {"a", "c", "b"}, 2},
      {"the first removed, a later id added", [](VCFHeader& h) { h.removeEntry("contig", "a"); }, "c",
       {"b", "c"}, 1},
      {"the section removed", [](VCFHeader& h) { h.removeEntry("contig", nullptr); }, "b", {"b"}, 0},
      {"replaced by read", [](VCFHeader& h) {
         vcftest::StringStream in("##fileformat=VCFv4.2\n##contig=<ID=c>\n##contig=<ID=b>\n" + kColumns);
         h.read(&in);
       }, "b", {"c", "b"}, 1},
      {"read with a repeated id", [](VCFHeader& h) {
         vcftest::StringStream in("##fileformat=VCFv4.2\n##contig=<ID=c>\n##contig=<ID=a>\n"
                                  "##contig=<ID=c>\n" + kColumns);
         h.read(&in);
       }, "c", {"c", "a", "c"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VCFHeader h;
    for (const char* id : {"a", "b", "c"}) addContig(h, id, "3");
    addContig(h, "b", "3");  // the index is built before the change
    c.change(h);
    addContig(h, c.id, "5");
    EXPECT_EQ(ids(h, "contig"), c.after);
    const std::vector<VCFHeaderEntry>& entries = h.sections().at("contig");
    ASSERT_LT(static_cast<std::size_t>(c.replaced), entries.size());
    EXPECT_EQ(entries[static_cast<std::size_t>(c.replaced)].attrs, std::vector<std::string>{"length=5"});
  }
}

// INFO entries are sorted by id when written: adding after a write replaces
// the entry where it stands now.
TEST(VCFHeaderEntryIdsTest, AddingAfterAWriteSortedTheInfoEntries) {
  VCFHeader h;
  h.addInfo("ZZ", "1", "Integer", "\"z\"");
  h.addInfo("AA", "1", "Integer", "\"a\"");
  vcftest::StringStream out("", true);
  ASSERT_TRUE(h.write(&out));
  h.addInfo("ZZ", "1", "Float", "\"z2\"");
  EXPECT_EQ(ids(h, "INFO"), (std::vector<std::string>{"AA", "ZZ"}));
  const char *number, *type, *description;
  ASSERT_EQ(h.getInfo("ZZ", &number, &type, &description), 1);
  EXPECT_STREQ(type, "Float");
}

// Merging a header of 50,000 contigs into one with the same contigs adds
// none; the other's new definitions come once each, even when repeated.
TEST(VCFHeaderEntryIdsTest, MergingManyContigsAddsOnlyWhatIsNew) {
  VCFHeader mine, other;
  for (int i = 0; i < 50000; ++i) addContig(mine, "s" + std::to_string(i), "10");
  // A repeated id, as a file may have.
  vcftest::StringStream in("##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                           "##INFO=<ID=DP,Number=2>\n" + kColumns);
  other.read(&in);
  for (int i = 0; i < 50000; ++i) addContig(other, "s" + std::to_string(49999 - i), "10");
  other.addInfo("AB", "1", "Float", "\"a\"");
  mine.addInfo("AB", "1", "Float", "\"mine\"");
  std::vector<std::int32_t> index;
  EXPECT_TRUE(mine.merge(other, index));
  EXPECT_EQ(mine.sections().at("contig").size(), 50000u);
  EXPECT_EQ(mine.sections().at("contig").front().id, "s0");
  EXPECT_EQ(ids(mine, "INFO"), (std::vector<std::string>{"AB", "DP"}));
  EXPECT_EQ(mine.sections().at("INFO")[0].attrs[2], "Description=\"mine\"");

  addContig(other, "new", "10");
  EXPECT_FALSE(mine.merge(other, index));
}
