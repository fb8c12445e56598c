// AlleleLookupTest.cpp: the lookup answers as a scan of the list from its
// start does, on both sides of the length past which it hashes.
#include "readdata/vcf/AlleleLookup.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Every answer of the lookup against the first match of a plain scan, for a
// list grown one allele at a time: each text of `texts` is looked up and
// appended when absent, and a zero-length and a symbolic allele are looked
// up at every size.
void expectFirstMatches(const std::vector<std::string>& texts) {
  std::deque<std::string> kept(texts.begin(), texts.end());  // bases stay put
  std::vector<Allele> list;
  AlleleLookup lookup(list);
  auto scanned = [&](const Allele& a) {
    std::size_t k = 0;
    while (k < list.size() && !(list[k] == a)) ++k;
    return k;
  };
  const Allele nonRef("<NON_REF>", 0), otherNonRef("<NON_REF>", 9);
  for (const std::string& t : kept) {
    Allele a;
    a.bases = t.data();
    a.length = static_cast<std::int32_t>(t.size());
    Allele empty0;
    empty0.length = 0;
    for (const Allele& probe : {a, empty0, nonRef, otherNonRef}) ASSERT_EQ(lookup.find(probe), scanned(probe)) << t;
    if (lookup.find(a) == list.size()) list.push_back(t == "0" ? empty0 : t == "N" ? nonRef : a);
  }
}

}  // namespace

TEST(AlleleLookupTest, FirstMatchOnEitherSideOfTheHashedLength) {
  // Distinct bases past the scanned length, repeats of early and late ones,
  // a zero-length allele ("0") and a symbolic one ("N") put into the list.
  std::vector<std::string> texts;
  for (int i = 0; i < 3 * static_cast<int>(AlleleLookup::kScanned); ++i) {
    std::string t = "A";
    for (int b = i; b > 0; b /= 4) t += "ACGT"[b % 4];
    texts.push_back(t);
    if (i % 5 == 0) texts.push_back(texts[static_cast<std::size_t>(i) / 2]);
    if (i == 3) texts.push_back("0");
    if (i == 40) texts.push_back("N");
  }
  expectFirstMatches(texts);
  // Equal bases at different addresses are the same allele.
  std::vector<Allele> list(AlleleLookup::kScanned + 1, Allele("A", 1));
  const std::string g = "G";
  list.push_back(Allele(g.c_str(), 1));
  AlleleLookup lookup(list);
  const std::string g2 = "G", t = "T";
  EXPECT_EQ(lookup.find(Allele(g2.c_str(), 1)), AlleleLookup::kScanned + 1);
  EXPECT_EQ(lookup.find(Allele(t.c_str(), 1)), list.size());
  EXPECT_EQ(lookup.find(Allele("A", 1)), 0u);
}
